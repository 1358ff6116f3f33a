#!/bin/sh
# Runs a test program that uses the fixed ports under the machine-wide ports lock. Listing its tests
# touches no port, so it takes no lock: a test run waiting on another run's port tests must not let
# its own test discovery run out of time.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
exec flock -o -w 1800 /tmp/lumenvault-test-ports.lock "$@"
