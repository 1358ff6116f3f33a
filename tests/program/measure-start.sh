#!/usr/bin/env bash
# Measures, over several runs (LV_RUNS, default 5), the time from the program's start (its process
# start time) to its page's first script and to DOMContentLoaded, and the memory (RSS) of the main
# process and of the web view's processes.
#   tests/program/measure-start.sh [PROGRAM]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../../build/release/bin/lumenvault-vpn}
[ -x "$program" ] || program=$here/../../build/dev/bin/lumenvault-vpn
exec bash "$here/harness.sh" "$program" "$(dirname "$program")/../test-artifacts/program" measure-start
