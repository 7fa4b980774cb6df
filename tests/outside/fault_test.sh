#!/usr/bin/env bash
# Drives the built program from outside with a link library that faults the
# way a closed C library does, and throws once: the program must show each
# failure in an error box, keep its window and its report, and still end with
# exit code 0, and work again after each failure. The box's words are checked
# in-process (TForm1Test); here the box is kept as a screenshot, since Qt 6 on
# X11 offers no way to copy its text.
# The library's ReadCh1 and DataReady fault and its ReadCh1 throws once; each
# button works again afterwards ("Yes", then "No"; a read replaces typed text
# with the report).
# Usage: fault_test.sh PROGRAM SCRIPTED_LIBRARY XTOOL REPORT_TOOL SCREENSHOT
set -u
program=$1 library=$2 xtool=$3 report_tool=$4 screenshot=$5
source "$(dirname "$0")/harness.sh"

start_xvfb || exit 1
start_demo "$program" "$library" || { echo "FAIL: no window"; exit 1; }

click_at 46 20 # Read CH1: the first read works
report=$(memo1_text)
[ "$report" = "$(expected_report 1)" ] || fail "the first read gave another report: $report"

click_at 46 20 # Read CH1: the second read writes through a null pointer
close_error_box "$screenshot" || fail "no error box after the faulting Read CH1"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the faulting read"; exit 1; }
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the faulting read"

click_at 58 306 # Data Ready?: divides by zero
close_error_box || fail "no error box after the faulting Data Ready?"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the faulting Data Ready?"; exit 1; }
label1_shows "- - -" || fail "Label1 changed at the faulting Data Ready?: $(label1_text)"

click_at 58 306 # Data Ready? works again: yes
wait_until 10 label1_shows "Yes" || fail "Label1 after the Data Ready? that answers yes: $(label1_text)"
click_at 58 306 # and no
wait_until 10 label1_shows "No" || fail "Label1 after the Data Ready? that answers no: $(label1_text)"

click_at 46 20 # Read CH1: throws
close_error_box || fail "no error box after the throwing Read CH1"
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the throwing read"

# The next read works again: it replaces what the user typed with the report.
click_at 280 380
xdotool type "typed"
click_at 46 20 # Read CH1
[ "$(memo1_text)" = "$report" ] || fail "the read after the faults did not give the report: $(memo1_text)"
xdotool search --onlyvisible --name '^quorval-demo$' >/dev/null && fail "an error box after the faults had passed"

close_and_expect_exit_0
finish "the program survived both faults and the exception, showed a box for each, worked again after each and ended with 0"
