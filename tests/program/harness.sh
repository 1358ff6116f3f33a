#!/usr/bin/env bash
# Runs one full-program case in a world of its own: fresh HOME and XDG folders, a virtual display,
# a session bus with an unlocked keyring, and the Windows stand-ins' own state folder. Nothing of
# the user's is touched.   harness.sh PROGRAM ARTIFACT_DIR CASE [SCRIPT, default cases.mjs]
# With LV_KEEP_DISPLAY set, a display already given (DISPLAY) is used instead of a virtual one.
set -euo pipefail
program=$(realpath "$1") artifacts=$2 case=$3 script=${4:-cases.mjs}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/lv-program-XXXXXX)
xvfb_pid=
cleanup() {
  local code=$?
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  # a daemon of the session may still be writing into the folder as it ends: not the case's failure
  rm -rf "$root" 2>/dev/null || true
  exit "$code"
}
trap cleanup EXIT

# The run command's demo keeps a display it is given (with its X authority, which HOME would hide).
keep_display=
if [ -n "${LV_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
  keep_display=1
  export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
fi
export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$root/run
export LV_WINSIM_STATE=$root/winsim LV_TEST_ROOT=$root LV_PROGRAM=$program LV_ARTIFACTS=$artifacts
export NO_AT_BRIDGE=1 GTK_A11Y=none
# Nothing may leave the machine: any request to an outside host goes to a closed local port (the
# proxy is asked, so the host's name is never even looked up).
export HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9
export NO_PROXY=127.0.0.1,localhost
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$LV_WINSIM_STATE" "$artifacts"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

if [ -z "$keep_display" ]; then
  # Xvfb picks a free display number and tells it through the descriptor.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$root/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.05; done
  [ -s "$root/display" ] || { echo "harness: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$root/display")"
fi

# Not exec: the trap must still end the display and remove the folder.
dbus-run-session -- bash -c '
  printf "%s" "lv-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec node "$0/$2" "$1"' "$here" "$case" "$script"
