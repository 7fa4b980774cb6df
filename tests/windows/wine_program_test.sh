#!/usr/bin/env bash
# Runs the Windows zip under Wine on a private X display, as a user would: unpacked, started from another working directory with a fresh Wine
# prefix. Without Quorval.dll the program must not start (with one in the
# working folder only, what Wine does is reported: see below); with the scripted
# test double as Quorval.dll, "Read CH1" must give the exact report, "Data
# Ready?" yes and no, a fault and a thrown exception an error box each with
# Memo1 kept, and closing the window exit code 0.
#
# Wine cannot show a library that lacks an export: it starts the program and
# fails only at the first call of the missing function. The inspection of the
# 32-bit zip (zip_test.sh) stands in for that case.
#
# The 64-bit zip under the host's Wine; with --i386 the 32-bit zip, the real
# target, under the emulated root's Wine (inside scripts/i386-wine run).
# Usage: wine_program_test.sh [--i386] ZIP SCRIPTED_LIBRARY XTOOL REPORT_TOOL SCREENSHOT
set -u
wine_arch=x86_64
[ "${1:-}" != --i386 ] || { wine_arch=i386; shift; }
zip=$1 library=$2 xtool=$3 report_tool=$4 screenshot=$5
source "$(dirname "$0")/../outside/harness.sh"
source "$(dirname "$0")/wine.sh"

start_xvfb 1280x1024 || exit 1
unzip -q "$zip" -d "$work/zip" || exit 1
folder=$(echo "$work"/zip/*)
mkdir -p "$work/elsewhere"
make_wine_prefix

# Without Quorval.dll the loader refuses the program before any window.
mv "$folder/Quorval.dll" "$work/stand-in.dll"
started=$(date +%s)
output=$(cd "$work/elsewhere" && WINEDEBUG=err+module timeout 120 "$wine" "$folder/quorval-demo.exe" 2>&1)
status=$?
echo "without Quorval.dll: exit code $status after $(($(date +%s) - started)) s"
[ "$status" -ne 0 ] || fail "the program started without Quorval.dll"
grep -q 'Quorval.dll' <<<"$output" || fail "the loader did not name Quorval.dll: $output"
xdotool search --name '^Quorval.DLL demo$' >/dev/null && fail "a window appeared without Quorval.dll"

# A Quorval.dll in the working folder only. Windows 10 1607 and later refuse
# it: the program's load configuration keeps its imports to its own folder
# and System32 (zip_test.sh checks that by inspection). Wine 8 ignores that
# setting and searches the working folder as older Windows do, so this only
# reports what Wine did.
cp "$library" "$work/elsewhere/Quorval.dll"
(cd "$work/elsewhere" && exec "$wine" "$folder/quorval-demo.exe") &
app=$!
if window=$(wait_for_window "Quorval.DLL demo"); then
    echo "with Quorval.dll in the working folder only: Wine loaded it (Wine ignores DependentLoadFlags)"
    close_and_expect_exit_0
else
    echo "with Quorval.dll in the working folder only: refused, as on Windows 10 1607 and later"
    kill "$app" 2>/dev/null
    app=""
fi
rm "$work/elsewhere/Quorval.dll"

cp "$library" "$folder/Quorval.dll"
started=$(date +%s)
(cd "$work/elsewhere" && exec "$wine" "$folder/quorval-demo.exe") &
app=$!
window=$(wait_for_window "Quorval.DLL demo") || { echo "FAIL: no window"; exit 1; }
echo "window after $(($(date +%s) - started)) s under $wine_kind"
wait_until 20 label1_shows "- - -" || fail "Label1 at start: $(label1_text)"
[ "$(xdotool getwindowname "$window")" = "Quorval.DLL demo" ] || fail "window title"

click_at 46 20 # Read CH1
report=$(memo1_text)
[ "$report" = "$(expected_report 1)" ] || fail "the report differs: $(od -c <<<"$report" | head)"

click_at 46 20 # Read CH1: a null write in the library
close_error_box || fail "no error box after the faulting read"
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the faulting read"

click_at 58 306 # Data Ready?: a division by zero in the library
close_error_box || fail "no error box after the faulting Data Ready?"
click_at 58 306 # Data Ready?: yes
wait_until 10 label1_shows "Yes" || fail "Label1 after the Data Ready? that answers yes: $(label1_text)"
click_at 58 306 # Data Ready?: no
wait_until 10 label1_shows "No" || fail "Label1 after the Data Ready? that answers no: $(label1_text)"

click_at 46 20 # Read CH1: throws
close_error_box || fail "no error box after the throwing read"
[ "$(memo1_text)" = "$report" ] || fail "Memo1 changed at the throwing read"
"$xtool" shot "$screenshot" "$window" && echo "screenshot: $screenshot"

close_and_expect_exit_0
finish "the Windows program runs under Wine as a user expects"
