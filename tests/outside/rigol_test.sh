#!/usr/bin/env bash
# Drives the built program from outside against the simulated DS1000Z, which
# libsigrok's own rigol-ds driver reads over TCP on 127.0.0.1, as a user with
# a bench scope on the LAN would. "Read CH1" gives the report of its square
# wave (0 V / 2 V at 1 V/div: 10.2 divisions of 1 V, the two levels 50
# counts apart). Its V/div knob turned to 2 V between two clicks: the second
# report has the new scale (20.4 V, the levels 25 counts apart). A scope
# restarted between two reads (back at 1 V/div) is read at the next click,
# with no box. A scope that takes ":WAV:DATA?" and never answers gives an
# error box within the bound (5 s) and 1 s more. The window closes with exit
# code 0 each time.
# Nothing is written on stderr. The sanitizer build gives the box 6 s more
# (BOX_SHOWS_WITHIN_MS, tests/CMakeLists.txt).
# Usage: rigol_test.sh PROGRAM LIBRARY MODULE XTOOL INSTRUMENT SCREENSHOT_FOLDER
set -u
program=$1 library=$2 module=$3 xtool=$4 instrument_program=$5 shots=$6
source "$(dirname "$0")/harness.sh"

# Starts the simulated instrument with the options given; sets $instrument
# (its process id) and $port.
start_instrument() {
    coproc INSTRUMENT { exec "$instrument_program" "$@"; }
    instrument=$INSTRUMENT_PID
    read -r -t 10 port <&"${INSTRUMENT[0]}" || { echo "FAIL: the simulated instrument did not start"; exit 1; }
}
stop_instrument() { kill "$instrument" 2>/dev/null; wait "$instrument" 2>/dev/null; instrument=""; }
trap 'stop_instrument; cleanup' EXIT

start_with_module() {
    mkdir -p "$work/app"
    cp "$module" "$(dirname "$module")/quorval-sigrok-helper" "$work/app/"
    start_demo "$program" "$library"
}

# Turns a knob of the instrument, as a line on its input ("scale 1 2").
turn_knob() {
    local answer
    echo "$*" >&"${INSTRUMENT[1]}"
    read -r -t 10 answer <&"${INSTRUMENT[0]}" && [ "$answer" = ok ] || fail "the instrument took no \"$*\": $answer"
}

samples() { awk -F'\t' '/^Data/ { print $3 }' <<<"$1"; }
settings_of_ch1() { printf 'Sample rate [Hz]\t100000\nFull scale [mV]\t%s\nGND level [counts]\t103\n\n' "$1"; }
# The report of CH1 at $2 mV full scale: its settings, and 21 samples that
# are the square's levels, 0 V at count 103 and 2 V at count $3.
is_ch1_report() {
    [ "$(head -n 4 <<<"$1")" = "$(settings_of_ch1 "$2")" ] && [ "$(samples "$1" | wc -l)" -eq 21 ] &&
        ! samples "$1" | grep -qvx "103\|$3"
}
report_shows_ch1() { local text; text=$(memo1_text) && is_ch1_report "$text" 10200 153; }
report_shows_ch1_at_2v() { local text; text=$(memo1_text) && is_ch1_report "$text" 20400 128; }

start_xvfb || exit 1

# A read.
start_instrument
export QUORVAL_DEVICE=rigol-ds:conn=tcp-raw/127.0.0.1/$port
start_with_module 2>"$work/stderr" || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
report=$(memo1_text)
is_ch1_report "$report" 10200 153 || fail "not the report of CH1: $report"
"$xtool" shot "$shots/quorval-demo-rigol.png" "$window"

# The V/div knob turned between two clicks, the device open all along.
turn_knob scale 1 2
click_at 46 20 # Read CH1
wait_until 10 report_shows_ch1_at_2v || fail "not the report of CH1 at 2 V/div: $(memo1_text)"
"$xtool" shot "$shots/quorval-demo-rigol-2v.png" "$window"

# The scope restarted between two reads, back at 1 V/div: the next click
# reads it, with no box.
stop_instrument
start_instrument --port "$port"
click_at 46 20 # Read CH1
wait_until 10 report_shows_ch1 || fail "no report of CH1 at the first click after the restart: $(memo1_text)"
error_box_gone || fail "an error box after the restart"
close_and_expect_exit_0
[ ! -s "$work/stderr" ] || fail "the program wrote to stderr: $(cat "$work/stderr")"
stop_instrument

# A scope that falls silent: it takes ":WAV:DATA?" and never answers. A
# read first loads the module and opens the device; the bound of the read
# after it covers its opening too (the device is opened again at every read).
start_instrument
export QUORVAL_DEVICE=rigol-ds:conn=tcp-raw/127.0.0.1/$port
start_with_module || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
wait_until 10 report_shows_ch1 || fail "no report of CH1 before the scope fell silent"
kill -USR1 "$instrument"
clicked=$(now_ms)
click_at 46 20 # Read CH1
wait_for_window "quorval-demo" >/dev/null || fail "no error box for a silent scope"
waited=$(($(now_ms) - clicked))
echo "the box came $waited ms after the click"
# A box takes its time to show: 1 s is allowed, more in a sanitizer build.
allowance=${BOX_SHOWS_WITHIN_MS:-1000}
[ "$waited" -le $((5000 + allowance)) ] || fail "the box came after $waited ms, beyond the bound of 5 s and $allowance ms"
close_error_box "$shots/rigol-silent-box.png" || fail "the box for a silent scope would not close"
close_and_expect_exit_0
stop_instrument

finish "the program read the simulated DS1000Z, a knob turned between reads and after a restart, and failed within the bound when it fell silent"
