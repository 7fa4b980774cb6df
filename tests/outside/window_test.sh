#!/usr/bin/env bash
# Drives the built program from outside on a real X server, as a user would:
# copied into a fresh folder beside a link library, started, clicked, its
# report copied through the clipboard, its "Data Ready?" answer read from its
# pixels, closed the way a window manager closes a window.
# The report is compared with the one the report tool prints from the test
# double's own capture; exit code 0. Like every test that drives a window, it
# waits for what the window shows, never for a fixed time.
# Usage: window_test.sh PROGRAM FIXED_LIBRARY XTOOL REPORT_TOOL SCREENSHOT
set -u
program=$1 library=$2 xtool=$3 report_tool=$4 screenshot=$5
source "$(dirname "$0")/harness.sh"

start_xvfb || exit 1
# The program takes no command line: an option that Qt would obey must not
# send the window off the display.
start_demo "$program" "$library" -platform offscreen || { echo "FAIL: no window"; exit 1; }
[ "$(xdotool getwindowname "$window")" = "Quorval.DLL demo" ] || fail "window title: $(xdotool getwindowname "$window")"
geometry=$(xwininfo -id "$window")
grep -q 'Absolute upper-left X:  291' <<<"$geometry" || fail "window is not at x 291"
grep -q 'Absolute upper-left Y:  112' <<<"$geometry" || fail "window is not at y 112"
grep -q 'Width: 382' <<<"$geometry" || fail "client area is not 382 wide"
grep -q 'Height: 403' <<<"$geometry" || fail "client area is not 403 high"

wait_until 10 label1_shows "- - -" || fail "Label1 at start: $(label1_text)"

click_at 46 20 # Read CH1
[ "$(memo1_text | od -c)" = "$(expected_report 1 | od -c)" ] || fail "channel 1 report differs: $(memo1_text | od -c | head)"

click_at 146 20 # Read CH2
[ "$(memo1_text | od -c)" = "$(expected_report 2 | od -c)" ] || fail "channel 2 report differs: $(memo1_text | od -c | head)"

click_at 58 306 # Data Ready?: the fixed library answers no
wait_until 10 label1_shows "No" || fail "Label1 after Data Ready?: $(label1_text)"
"$xtool" shot "$screenshot" && echo "screenshot: $screenshot"

close_and_expect_exit_0
finish "the program behaved as a user expects"
