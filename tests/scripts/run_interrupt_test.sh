#!/usr/bin/env bash
# run_interrupt_test.sh REPO demo|window INT|TERM|HUP group|run
# The run command (`scripts/run --demo`, or the plain one on a virtual display) ended by a signal:
# started as a terminal starts it (a session and process group of its own, SIGINT as a shell's
# foreground job has it), and once it says the program keeps running, the signal to that whole
# group (a terminal's Ctrl-C is INT to the group) or to the run command alone (a plain `kill`).
# Then the program has taken its graceful way out (the exit line last in its log), the run command
# has ended within its bound, and nothing of the run is left: no process that carries the run's
# mark (each process the run starts inherits its environment, whatever session it makes), no
# listener on the program's fixed ports nor on the demo's servers, no demo folder.
set -uo pipefail
repo=$1 mode=$2 signal=$3 target=$4
scale=${LV_TEST_TIME_SCALE:-1}
work=$(mktemp -d)
mark=lv-run-interrupt-$$-$RANDOM
run_pid=

# The run's processes, by the mark in their environment (a zombie shows an empty one).
marked() {
  local f
  for f in /proc/[0-9]*/environ; do
    grep -qzx "LV_RUN_TEST_MARK=$mark" "$f" 2>/dev/null && { f=${f#/proc/}; echo "${f%/environ}"; }
  done
}
describe() { local p; for p in "$@"; do ps -o pid=,sid=,args= -p "$p" 2>/dev/null; done; }
cleanup() {
  local left
  left=$(marked)
  [ -z "$left" ] || kill -KILL $left 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
problem() { echo "FAIL [$mode, SIG$signal to the $target]: $*"; failures=$((failures + 1)); }
report() {
  [ "$failures" -gt 0 ] || return 0
  [ ! -f "$work/out" ] || sed 's/^/  run: /' "$work/out"
  [ ! -f "$work/err" ] || sed 's/^/  run (errors): /' "$work/err"
  exit 1
}
fail() { problem "$@"; report; }

# waits until PID (a child of this shell) has ended or SECONDS have passed; sets its exit code
# in `code`, or fails.
wait_bounded() {
  local pid=$1 seconds=$2 ended= bound
  sleep "$((seconds * scale))" &
  bound=$!
  wait -n -p ended "$pid" "$bound"
  code=$?
  if [ "${ended:-}" != "$pid" ]; then
    fail "the run command had not ended $((seconds * scale)) s after $3"
  fi
  kill "$bound" 2>/dev/null
  wait "$bound" 2>/dev/null
}
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The program's fixed ports may still be another test's (one that holds no lock across build trees).
until ! listens 10808 && ! listens 10809; do
  [ "$SECONDS" -lt $((120 * scale)) ] || fail "the ports are taken before the run: $(ss -ltnpH '( sport = :10808 or sport = :10809 )')"
  sleep 0.5
done

# A home of its own (the plain run is the program "as yours"), no display and no bus of the caller,
# and nothing that may leave the machine, as in the program tests' harness.
home=$work/home
mkdir -p "$home"
args=()
[ "$mode" = demo ] && args=(--demo)
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
  HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 \
  NO_PROXY=127.0.0.1,localhost NO_AT_BRIDGE=1 GTK_A11Y=none LV_RUN_TEST_MARK="$mark" \
  setsid env --default-signal=INT,QUIT bash "$repo/scripts/run" "${args[@]}" >"$work/out" 2>"$work/err" &
run_pid=$!
[ "$(ps -o pgid= -p "$run_pid" | tr -d ' ')" = "$run_pid" ] || fail "the run command leads no process group of its own"

# Up: the run command says so once the program's page has painted (and, in the demo, it is connected).
ready='run: the program keeps running (Ctrl-C ends it)'
until grep -qxF "$ready" "$work/out"; do
  [[ $(ps -o stat= -p "$run_pid") == [^Z]* ]] || fail "the run command ended before the program ran"
  [ "$SECONDS" -lt $((300 * scale)) ] || fail "no \"$ready\" after $((300 * scale)) s"
  sleep 0.2
done

ports=(10808 10809)
if [ "$mode" = demo ]; then
  # The demo's folder, its servers and its program's log, as the run command names them.
  access=$(sed -n 's/^run: the remote core logs what it carries to //p' "$work/out")
  demo_root=$(dirname "$(dirname "$access")")
  log=$demo_root/home/.local/share/net.lumenvault.vpn/app.log
  ports+=($(grep -o 'http[s]*://127\.0\.0\.1:[0-9]*' "$work/out" | sed 's/.*://' | sort -u))
  [ "${#ports[@]}" -ge 4 ] || fail "the demo's ports are not named"
  for port in "${ports[@]}"; do listens "$port" || fail "nothing listens on $port while connected"; done
else
  log=$home/.local/share/net.lumenvault.vpn/app.log
fi
[ -f "$log" ] || fail "no log at $log"
# The demo's folder goes with the run: a second name keeps its log for the check.
ln "$log" "$work/app.log" || fail "cannot keep the log"
before=$(marked)
program=$(realpath "$repo/build/dev/bin/lumenvault-vpn")
for p in $before; do [ "$(readlink "/proc/$p/exe")" = "$program" ] && running=$p; done
[ -n "${running:-}" ] || fail "the program is not among the run's processes: $(describe $before)"

if [ "$target" = group ]; then kill "-$signal" -- "-$run_pid"; else kill "-$signal" "$run_pid"; fi
wait_bounded "$run_pid" 120 "SIG$signal"
[ "$code" = 0 ] || problem "the run command ended with $code"

tail=$(tail -n 1 "$work/app.log")
[ "$tail" = "--- выход ---" ] || problem "the log ends with \"$tail\", not the exit line: $(tail -n 5 "$work/app.log")"
[ "$(grep -cxF -- '--- выход ---' "$work/app.log")" -le 1 ] || problem "more than one way out: $(cat "$work/app.log")"
left=$(marked)
[ -z "$left" ] || problem "left running: $(describe $left)"
for port in "${ports[@]}"; do
  listens "$port" && problem "port $port still held: $(ss -ltnpH "sport = :$port")"
done
if [ "$mode" = demo ]; then
  [ ! -e "$demo_root" ] || problem "the demo's folder $demo_root is left"
fi
report
echo "the run ended by SIG$signal quit the program gracefully and left nothing running"
