#!/usr/bin/env bash
# Drives the built program from outside with a link library that faults the
# way a closed C library does, and throws once: the program must show each
# failure in an error box, keep its window and its report, and still end with
# exit code 0. The box's words are checked in-process (TForm1Test); here the
# box is kept as a screenshot, since Qt 6 on X11 offers no way to copy its
# text.
# Usage: fault_test.sh PROGRAM SCRIPTED_LIBRARY XTOOL SCREENSHOT
set -u
program=$1 library=$2 xtool=$3 screenshot=$4
source "$(dirname "$0")/harness.sh"

start_xvfb || exit 1
start_demo "$program" "$library" || { echo "FAIL: no window"; exit 1; }

click_at 46 20 # Read CH1: the first read works
report=$(memo1_text)
[ "$(wc -l <<<"$report")" -eq 25 ] || fail "the first read gave no report: $report"

click_at 46 20 # Read CH1: the second read writes through a null pointer
close_error_box "$screenshot" || fail "no error box after the faulting Read CH1"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the faulting read"; exit 1; }
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the faulting read"

click_at 58 306 # Data Ready?: divides by zero
close_error_box || fail "no error box after the faulting Data Ready?"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the faulting Data Ready?"; exit 1; }

click_at 58 306 # Data Ready? works again
click_at 46 20  # Read CH1: throws
close_error_box || fail "no error box after the throwing Read CH1"
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the throwing read"
click_at 46 20 # and works again
[ "$(memo1_text)" = "$report" ] || fail "the read after the faults differs from the first"
xdotool search --onlyvisible --name '^quorval-demo$' >/dev/null && fail "an error box after the faults had passed"

close_and_expect_exit_0
finish "the program survived both faults, showed a box for each and ended with 0"
