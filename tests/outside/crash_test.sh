#!/usr/bin/env bash
# A crash of a libsigrok driver costs one read, not the program that loaded
# the link library. The sigrok module has the tests' build of its helper
# beside it, which aborts a read while the file that QUORVAL_SIGROK_CRASH_CUE
# names exists (and removes it). With QUORVAL_DEVICE=demo:
# - the window shows an error box naming the driver and the signal, and its
#   next read works;
# - the C example, and the Python client if given, end with that message and
#   exit status 1, and their next run reads.
# Usage: crash_test.sh PROGRAM LIBRARY MODULE CRASHING_HELPER XTOOL C_EXAMPLE SHOTS [PYTHON_CLIENT]
set -u
program=$1 library=$2 module=$3 crashing_helper=$4 xtool=$5 example=$6 shots=$7 client=${8:-}
source "$(dirname "$0")/harness.sh"

message="QUORVAL_DEVICE=demo: libsigrok's demo driver ended with SIGABRT."
export QUORVAL_DEVICE=demo QUORVAL_SIGROK_CRASH_CUE=$work/cue
crash_at_the_next_read() { echo crash >"$QUORVAL_SIGROK_CRASH_CUE"; }

mkdir -p "$work/app"
cp "$module" "$work/app/"
cp "$crashing_helper" "$work/app/quorval-sigrok-helper"

# The text of the error box, as Ctrl+C copies it. The copy is asked again
# until the clipboard changes: on a busy machine a box just mapped may not
# take the first key yet.
box_text() {
    local box mark="no box text yet $RANDOM"
    box=$(wait_for_window "quorval-demo") || return 1
    printf '%s' "$mark" | xclip -selection clipboard >/dev/null 2>&1
    copied() { xdotool windowfocus --sync "$box" key ctrl+c 2>/dev/null; clipboard_is_not "$mark"; }
    wait_until 10 copied && clipboard
}

start_xvfb || exit 1
start_demo "$program" "$library" || { echo "FAIL: no window"; exit 1; }
click_at 46 20 # Read CH1
first=$(memo1_text)
grep -q $'^Full scale \\[mV\\]\t20000$' <<<"$first" || fail "the first read did not read the demo device: $first"
crash_at_the_next_read
click_at 146 20 # Read CH2
text=$(box_text) || fail "no error box for the crash"
grep -qF "$message" <<<"$text" || fail "the box does not say: $message; it says: $text"
close_error_box "$shots/sigrok-crash-box.png" || fail "the box for the crash would not close"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended at the crash"; exit 1; }
[ "$(memo1_text)" = "$first" ] || fail "Memo1 changed at the failed read"
click_at 146 20 # Read CH2, in a new helper
second=$(memo1_text)
grep -q $'^Full scale \\[mV\\]\t20000$' <<<"$second" && [ "$second" != "$first" ] \
    || fail "the read after the crash did not read channel 2: $second"
close_and_expect_exit_0

# A C client, and the Python client.
cp "$example" "$work/app/"
runs_of() { # runs_of WHO COMMAND...: a run that reads, one that crashes, one that reads
    local who=$1 status=0
    "${@:2}" >"$work/out" 2>"$work/err" || fail "$who: exit status $? before the crash: $(cat "$work/err")"
    crash_at_the_next_read
    "${@:2}" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || fail "$who: exit status $status at the crash"
    [ "$(tail -n 1 "$work/err")" = "Quorval: $message" ] || fail "$who: its message at the crash: $(cat "$work/err")"
    "${@:2}" >"$work/out" 2>"$work/err" || fail "$who: exit status $? after the crash: $(cat "$work/err")"
    [ -s "$work/out" ] || fail "$who: no output after the crash"
}
runs_of "the C example" "$work/app/$(basename "$example")"
[ -z "$client" ] || runs_of "the Python client" env MPLBACKEND=Agg MPLCONFIGDIR="$work/matplotlib" /usr/bin/python3 "$client" \
    --library "$work/app/libQuorval.so" --csv

finish "a crash of the driver cost one read in the window, the C example and the Python client"
