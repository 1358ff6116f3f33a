#!/usr/bin/env bash
# windows_scripts_test.sh SCRIPTS_DIR webview2-sdk|windows-program
# Runs the script with stand-ins for the NuGet client (dotnet) first on PATH, or with no client at
# all, in a dependency cache of its own, and checks its exit code, its output and what it leaves.
set -uo pipefail
scripts=$1
which=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# A PATH with the tools the scripts use but no dotnet, and one with a stand-in dotnet before them.
mkdir -p "$work/tools"
for tool in bash cat grep tail tr mkdir mktemp ln mv rm touch openssl base64 dirname flock sed; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
no_dotnet=$work/tools
stand_in() {  # name script-body: a dotnet stand-in in a folder of its own, before the tools
  mkdir -p "$work/$1"
  { echo '#!/bin/bash'; echo "$2"; } >"$work/$1/dotnet"
  chmod +x "$work/$1/dotnet"
  echo "$work/$1:$work/tools"
}
# The client's own failure, as it reports an unreachable package source.
failing=$(stand_in failing 'echo "  Determining projects to restore..."
echo "/tmp/x/restore.csproj : error NU1301: Unable to load the service index for source nuget-stand-in." 
exit 1')
# A client that "restores" a package whose bytes are not the pinned ones.
wrong=$(stand_in wrong 'packages=${@: -1}
dir=$packages/microsoft.web.webview2/1.0.4314.35
mkdir -p "$dir/build/native/include" "$dir/build/native/x64"
echo not-the-package >"$dir/microsoft.web.webview2.1.0.4314.35.nupkg"
echo bogus >"$dir/microsoft.web.webview2.1.0.4314.35.nupkg.sha512"
touch "$dir/build/native/include/WebView2.h" "$dir/build/native/include/WebView2EnvironmentOptions.h" \
  "$dir/build/native/x64/WebView2Loader.dll"')

run() {  # path cache args...: runs the script; sets rc, out, err
  local path=$1 cache=$2
  shift 2
  mkdir -p "$cache"
  PATH=$path LV_WINDOWS_DEPS=$cache HOME=$work/home "$(command -v bash)" "$scripts/$which" "$@" \
    >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

if [ "$which" = webview2-sdk ]; then
  # case | PATH | exit code | text the error output must hold
  while IFS='|' read -r case path want_rc want_err; do
    cache=$work/cache-${case// /-}
    run "${!path}" "$cache"
    [ "$rc" = "$want_rc" ] || fail "exit code $rc, wanted $want_rc; output: $err"
    grep -qF -- "$want_err" <<<"$err" || fail "no \"$want_err\" in: $err"
    if [ "$want_rc" != 0 ]; then
      [ -z "$out" ] || fail "a failed restore printed a folder: $out"
      # Nothing left that a build could take for the SDK.
      left=$(cd "$cache" && ls -A)
      [ -z "$left" ] || fail "left in the cache: $left"
    else
      [ "$(wc -l <<<"$err")" = 1 ] || fail "more than one line: $err"
    fi
  done <<'CASES'
client fails|failing|1|error NU1301: Unable to load the service index for source nuget-stand-in.
client fails, the script says what|failing|1|webview2-sdk: Microsoft.Web.WebView2 1.0.4314.35 could not be restored
package not the pinned one|wrong|1|does not match its pinned SHA-512
no client|no_dotnet|0|no NuGet client (dotnet) on this machine
CASES
else
  exe=$work/bin/lumenvault-vpn.exe
  mkdir -p "$work/bin" "$work/sdk-cache/webview2-sdk/build/native/include"
  touch "$work/sdk-cache/webview2-sdk/build/native/include/WebView2.h"
  junit() {  # file status...: a ctest JUnit report with the program test in each status, and another test
    local file=$work/$1
    shift
    {
      echo '<testsuite name="Windows" tests="2">'
      echo '  <testcase name="Paths.Cyrillic" classname="Paths.Cyrillic" time="0.1" status="run">'
      for s in "$@"; do
        echo "  <testcase name=\"Program.WithoutAWebViewRuntimeItStops\" classname=\"Program\" time=\"1\" status=\"$s\">"
      done
      echo '</testsuite>'
    } >"$file"
    echo "$file"
  }
  ran=$(junit ran.xml run)
  notrun=$(junit notrun.xml notrun)
  absent=$(junit absent.xml)
  # The build's start: an exe made by this run is newer, one an earlier build left is older.
  stamp=$work/build.stamp
  # case | PATH | cache | exe built (yes: by this run, earlier: by an earlier build) | stamp given |
  # report | exit code | output (exact)
  while IFS='|' read -r case path cache built since report want_rc want_out; do
    rm -f "$exe"
    touch -d '2026-01-01 12:00' "$stamp"
    case $built in
      yes) touch -d '2026-01-01 12:05' "$exe" ;;
      earlier) touch -d '2025-12-31 09:00' "$exe" ;;
    esac
    args=()
    [ "$since" = yes ] && args=(--since "$stamp")
    args+=("$exe")
    [ -n "$report" ] && args+=("${!report}")
    run "${!path}" "$work/$cache" "${args[@]}"
    [ "$rc" = "$want_rc" ] || fail "exit code $rc, wanted $want_rc; output: $out $err"
    [ "$out" = "$want_out" ] || fail "output \"$out\", wanted \"$want_out\""
  done <<CASES
no client, no SDK: the one line|no_dotnet|empty-cache|no|no||0|Windows program: not built: no NuGet client (dotnet) on this machine to restore the WebView2 SDK
a client, yet no program|failing|empty-cache|no|no||1|Windows program: lumenvault-vpn.exe was not built, though this machine has a NuGet client (dotnet)
no client, the SDK restored, yet no program|no_dotnet|sdk-cache|no|no||1|Windows program: lumenvault-vpn.exe was not built, though the WebView2 SDK is restored ($work/sdk-cache/webview2-sdk)
built, its test ran|failing|empty-cache|yes|no|ran|0|
built, its test ran, no client|no_dotnet|empty-cache|yes|no|ran|0|
built, its test not run|failing|empty-cache|yes|no|notrun|1|Windows program: lumenvault-vpn.exe was built but its test (Program.*) did not run
built, its test not in the report|failing|empty-cache|yes|no|absent|1|Windows program: lumenvault-vpn.exe was built but its test (Program.*) did not run
built, no report (Wine cannot run it)|failing|empty-cache|yes|no||0|
built by this run, its test ran|failing|empty-cache|yes|yes|ran|0|
left by an earlier build, its test ran|failing|empty-cache|earlier|yes|ran|1|Windows program: lumenvault-vpn.exe was not built, though this machine has a NuGet client (dotnet) (the one there is an earlier build's)
left by an earlier build, the SDK restored, no report|no_dotnet|sdk-cache|earlier|yes||1|Windows program: lumenvault-vpn.exe was not built, though the WebView2 SDK is restored ($work/sdk-cache/webview2-sdk) (the one there is an earlier build's)
left by an earlier build, no client, no SDK|no_dotnet|empty-cache|earlier|yes||0|Windows program: not built: no NuGet client (dotnet) on this machine to restore the WebView2 SDK
left by an earlier build, no stamp given|failing|empty-cache|earlier|no|ran|0|
CASES
fi
[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
