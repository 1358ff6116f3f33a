#!/bin/sh
# The driver starts this in the program's place, so a test can read how the program ended.
# A background job of this shell would start with SIGINT ignored, and the program keeps a signal
# it was started with ignored: a Ctrl-C handed to it would do nothing.
env --default-signal=INT "$LV_PROGRAM" "$@" &
pid=$!
echo "$pid" > "$LV_EXIT_FILE.pid"
trap 'kill -TERM $pid 2>/dev/null' TERM INT
while :; do
  wait "$pid"
  code=$?
  kill -0 "$pid" 2>/dev/null || break
done
echo "$code" > "$LV_EXIT_FILE"
exit "$code"
