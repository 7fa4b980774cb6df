#!/usr/bin/env bash
# No close in the sigrok module's reads of the simulated DS1000Z fails with
# EBADF, in the test program or in its helper processes: each descriptor is
# closed once. Runs the device tests that open, reopen, drop and end rigol-ds
# devices under strace, following the helpers.
# Usage: close_once_test.sh SIGROK_DEVICE_TEST
set -u
test_program=$1
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
# LeakSanitizer cannot work under ptrace; the sanitizer build's other runs of
# the same tests have it.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=close -o "$log" "$test_program" \
    --gtest_filter='*TwoDevices*:*Restarted*:*Dropped*:*Knob*:*Reopening*' >/dev/null || { echo "FAIL: the tests failed"; exit 1; }
closes=$(grep -c 'close(' "$log")
[ "$closes" -gt 100 ] || { echo "FAIL: only $closes closes traced"; exit 1; }
if grep 'EBADF' "$log"; then
    echo "FAIL: a close failed with EBADF (above), of $closes"
    exit 1
fi
echo "$closes closes, none failed with EBADF"
