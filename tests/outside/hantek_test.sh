#!/usr/bin/env bash
# Drives the built program from outside against the imitated 6022BE-class USB
# scope, which libsigrok's hantek-6xxx driver reads through the real libusb:
# the program runs under umockdev's preload library with the imitation's
# testbed, as a user's program runs with the scope on a USB port. With
# QUORVAL_DEVICE=hantek-6xxx:CH1.vdiv=1V, "Read CH1" gives the report of CH1
# at 1 V/div (10 V full scale, 0 V at count 128, 8 MHz): its first samples
# within one count of the sine the imitation puts on it (1.5 V at 200 kHz,
# from the 513th sample on, since the driver throws its first transfer away).
# The window closes with exit code 0.
# Nothing is written on stderr.
# Usage: hantek_test.sh PROGRAM LIBRARY MODULE XTOOL IMITATION SCREENSHOT_FOLDER
set -u
program=$1 library=$2 module=$3 xtool=$4 imitation_program=$5 shots=$6
source "$(dirname "$0")/harness.sh"

coproc IMITATION { exec "$imitation_program"; }
imitation=$IMITATION_PID
stop_imitation() { kill "$imitation" 2>/dev/null; wait "$imitation" 2>/dev/null; }
trap 'stop_imitation; cleanup' EXIT
read -r -t 10 testbed <&"${IMITATION[0]}" || { echo "FAIL: the imitated scope did not start"; exit 1; }

samples() { awk -F'\t' '/^Data/ { print $3 }' <<<"$1"; }
# Each sample's distance in counts from the sine's count at its time.
distances() {
    samples "$1" | awk '{
        volts = 1.5 * sin(2 * 3.141592653589793 * 200e3 * (512 + NR - 1) / 8e6)
        count = (volts + 5) * 25.5
        print (($1 > count) ? $1 - count : count - $1)
    }'
}

start_xvfb || exit 1
mkdir -p "$work/app"
cp "$module" "$(dirname "$module")/quorval-sigrok-helper" "$work/app/"
# A program with a shared AddressSanitizer runtime needs it first.
asan=$(ldd "$program" | awk '/libasan\.so/ { print $3 }')
export QUORVAL_DEVICE=hantek-6xxx:CH1.vdiv=1V
UMOCKDEV_DIR=$testbed LD_PRELOAD="${asan:+$asan:}libumockdev-preload.so.0" \
    start_demo "$program" "$library" 2>"$work/stderr" || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
report=$(memo1_text)
settings=$(printf 'Sample rate [Hz]\t8000000\nFull scale [mV]\t10000\nGND level [counts]\t128\n\n')
[ "$(head -n 4 <<<"$report")" = "$settings" ] || fail "CH1's settings: $(head -n 4 <<<"$report")"
[ "$(samples "$report" | wc -l)" -eq 21 ] || fail "CH1 has not 21 samples: $report"
far=$(distances "$report" | awk '$1 > 1' | wc -l)
[ "$far" -eq 0 ] || fail "$far samples further than one count from the sine: $(samples "$report" | tr '\n' ' ')"
"$xtool" shot "$shots/quorval-demo-hantek.png" "$window"
close_and_expect_exit_0
[ ! -s "$work/stderr" ] || fail "the program wrote to stderr: $(cat "$work/stderr")"

finish "the program read the imitated USB scope at the V/div its name set"
