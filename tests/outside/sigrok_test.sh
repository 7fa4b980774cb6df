#!/usr/bin/env bash
# Drives the built program from outside with the stand-in link library and
# the sigrok module beside it, as users get them. With QUORVAL_DEVICE empty
# the program reads the simulated scope and maps no libsigrok. With
# QUORVAL_DEVICE=demo it maps the module, whose helper process maps libsigrok,
# and reads sigrok's demo device: channel 1 its square
# wave, channel 2 its sine, both in counts, and "Data Ready?" says Yes. A
# driver whose device is absent, and a malformed value, each give an error
# box, and so does the variable set without the module beside the library;
# the window goes on and closes with exit code 0.
# Usage: sigrok_test.sh PROGRAM LIBRARY MODULE XTOOL SCREENSHOT_FOLDER
set -u
program=$1 library=$2 module=$3 xtool=$4 shots=$5
source "$(dirname "$0")/harness.sh"

# Starts the demo with the module beside the library, as the package
# installs them.
start_with_module() {
    mkdir -p "$work/app"
    cp "$module" "$(dirname "$module")/quorval-sigrok-helper" "$work/app/"
    start_demo "$program" "$library"
}

maps() { grep -c "$1" "/proc/$app/maps"; }

# The 21 sample lines' values.
samples() { awk -F'\t' '/^Data/ { print $3 }' <<<"$1"; }

settings_of_demo() {
    printf 'Sample rate [Hz]\t200000\nFull scale [mV]\t20000\nGND level [counts]\t128\n\n'
}

start_xvfb || exit 1

# Without the module (a package installed without libsigrok is the same to
# the loader): a box at the read, and the window goes on.
export QUORVAL_DEVICE=demo
start_demo "$program" "$library" || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
close_error_box "$shots/sigrok-missing-box.png" || fail "no error box without the sigrok module"
[ -z "$(memo1_text)" ] || fail "Memo1 changed at the read without the module"
close_and_expect_exit_0

# Empty is the default, as unset is (which the other outside tests run): the
# simulated scope, without libsigrok in the process.
export QUORVAL_DEVICE=
start_with_module || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
grep -q $'^Sample rate \\[Hz\\]\t100000$' <<<"$(memo1_text)" || fail "the default run does not read the simulated scope"
[ "$(maps 'libsigrok\|libquorval-sigrok')" -eq 0 ] || fail "the default run mapped libsigrok: $(grep sigrok "/proc/$app/maps")"
close_and_expect_exit_0

# The demo device.
export QUORVAL_DEVICE=demo
start_with_module || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
report=$(memo1_text)
[ "$(head -n 4 <<<"$report")" = "$(settings_of_demo)" ] || fail "CH1 settings: $(head -n 4 <<<"$report" | od -c)"
[ "$(samples "$report" | wc -l)" -eq 21 ] || fail "CH1 has not 21 samples: $report"
samples "$report" | grep -qvx '0\|255' && fail "CH1 gives other counts than 0 and 255: $(samples "$report" | tr '\n' ' ')"
[ "$(maps libquorval-sigrok)" -gt 0 ] || fail "the sigrok module is not mapped with QUORVAL_DEVICE=demo"
[ "$(maps 'libsigrok\.so')" -eq 0 ] || fail "libsigrok is mapped in the program, not only in the module's helper"

click_at 146 20 # Read CH2
report=$(memo1_text)
[ "$(head -n 4 <<<"$report")" = "$(settings_of_demo)" ] || fail "CH2 settings: $(head -n 4 <<<"$report" | od -c)"
# Within one count of 127.5 + 127.5 sin(2 pi (k + phase) / 20) for some phase.
samples "$report" | awk '
    { v[NR - 1] = $1 }
    END {
        if (NR != 21) exit 1
        for (step = 0; step < 2000; step++) {
            ok = 1
            for (k = 0; k < 21 && ok; k++) {
                d = v[k] - (127.5 + 127.5 * sin(2 * 3.14159265358979 * (k + step / 100) / 20))
                if (d > 1 || d < -1) ok = 0
            }
            if (ok) exit 0
        }
        exit 1
    }' || fail "CH2 is not the demo sine: $(samples "$report" | tr '\n' ' ')"

click_at 58 306 # Data Ready?
wait_until 10 label1_shows Yes || fail "Label1 does not read Yes: $(label1_text)"
"$xtool" shot "$shots/quorval-demo-sigrok.png" "$window"
close_and_expect_exit_0

# A driver whose device is absent.
export QUORVAL_DEVICE=hantek-6xxx
start_with_module || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
close_error_box "$shots/sigrok-absent-box.png" || fail "no error box for an absent device"
[ -z "$(memo1_text)" ] || fail "Memo1 changed at the failed read"
click_at 58 306 # Data Ready?
wait_until 10 label1_shows No || fail "Label1 does not read No: $(label1_text)"
close_and_expect_exit_0

# A malformed value.
export QUORVAL_DEVICE=:conn=x
start_with_module || { echo "FAIL: no window"; exit 1; }
click_at 146 20 # Read CH2
close_error_box "$shots/sigrok-malformed-box.png" || fail "no error box for a malformed QUORVAL_DEVICE"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the malformed value"; exit 1; }
close_and_expect_exit_0

finish "the program read sigrok's demo device, and failed clearly without a device"
