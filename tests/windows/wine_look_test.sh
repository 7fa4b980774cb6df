#!/usr/bin/env bash
# Looks at the Windows program under Wine, in its own pixels, with the same
# checks as the Linux look tests (look.sh), at a screen resolution given as
# Windows has it (LogPixels): 96 dpi is scale 1, 144 dpi 1.5, 192 dpi 2. The
# 64-bit zip under the host's Wine; with --i386 the 32-bit zip under the
# emulated root's Wine (inside scripts/i386-wine run).
# The zip from before the classic face and Qt 5's scaling failed all three
# resolutions.
# Usage: wine_look_test.sh [--i386] ZIP SCRIPTED_LIBRARY XTOOL DPI SCREEN SCREENSHOT
set -u
wine_arch=x86_64
[ "${1:-}" != --i386 ] || { wine_arch=i386; shift; }
zip=$1 library=$2 xtool=$3 dpi=$4 screen=$5 screenshot=$6
scale=$(awk -v d="$dpi" 'BEGIN { print d / 96 }')
source "$(dirname "$0")/../outside/harness.sh"
source "$(dirname "$0")/../outside/look.sh"
source "$(dirname "$0")/wine.sh"

start_xvfb "$screen" || exit 1
unzip -q "$zip" -d "$work/zip" || exit 1
folder=$(echo "$work"/zip/*)
cp "$library" "$folder/Quorval.dll"
mkdir -p "$work/elsewhere"
make_wine_prefix "$dpi"

started=$SECONDS
(cd "$work/elsewhere" && exec "$wine" "$folder/quorval-demo.exe") &
app=$!
window=$(wait_for_window "Quorval.DLL demo") || { echo "FAIL: no window"; exit 1; }
echo "window after $((SECONDS - started)) s under $wine_kind"
check_look
"$xtool" shot "$screenshot" "$window" && echo "screenshot: $screenshot"

close_and_expect_exit_0
finish "at $dpi dpi on $screen the Windows program lies on the screen and its text is whole"
