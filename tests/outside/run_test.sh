#!/usr/bin/env bash
# scripts/run without a display, as a user runs it on a machine without a
# desktop, from a folder laid out as the source folder with the build's
# programs in build/bin and a scripts/setup that builds nothing: on the
# simulated scope, a screenshot and exit code 0; with QUORVAL_DEVICE naming a
# device that is not there, also the error box's text, the box and the window
# closed, exit code 0. Each run ends within 120 s, waiting on no one (the
# first run includes building xtool).
# The devices: hantek-6xxx (no scope) and a rigol-ds address on which nobody
# listens; the box's text is copied with Ctrl+C, which the program's error box
# gives on Linux as Windows' boxes do.
# Usage: run_test.sh SOURCE BIN SHOTS
set -u
source=$(realpath "$1") bin=$(realpath "$2") shots=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/tests" "$work/build"
ln -s "$source/scripts/run" "$source/scripts/xvfb.sh" "$work/scripts/"
printf '#!/bin/sh\necho "(setup: nothing to do)"\n' >"$work/scripts/setup"
chmod +x "$work/scripts/setup"
ln -s "$source/tests/outside" "$work/tests/outside"
ln -s "$bin" "$work/build/bin"
now_ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }

# device|the box's text ("" for none)|screenshot
cases=(
    "||run-simulated.png"
    "hantek-6xxx|No oscilloscope found for QUORVAL_DEVICE=hantek-6xxx: is it plugged in, and may this user open it (udev rules of libsigrok4)?|run-hantek-box.png"
    "rigol-ds:conn=tcp-raw/127.0.0.1/1|No oscilloscope answered at tcp-raw/127.0.0.1/1 for QUORVAL_DEVICE=rigol-ds:conn=tcp-raw/127.0.0.1/1: is the scope switched on, are its address and port right, and is its raw socket (LXI) port enabled? libsigrok says: scpi_tcp: Failed to connect to 127.0.0.1:1: Connection refused|run-rigol-box.png"
)
for case in "${cases[@]}"; do
    IFS='|' read -r device box shot <<<"$case"
    who="scripts/run${device:+ with QUORVAL_DEVICE=$device}"
    started=$(now_ms)
    status=0
    # Into a file: a process that scripts/run left behind would keep a pipe
    # open, and the test waiting.
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QUORVAL_DEVICE="$device" timeout -k 5 180 scripts/run \
        >"$work/output" 2>&1) || status=$?
    output=$(cat "$work/output") || fail "$who: its output could not be read"
    elapsed=$(($(now_ms) - started))
    echo "$output"
    echo "($who: $((elapsed / 1000)).$((elapsed % 1000 / 100)) s)"
    [ "$status" -eq 0 ] || fail "$who: exit status $status"
    [ "$elapsed" -le 120000 ] || fail "$who: took $elapsed ms, more than 120 s"
    grep -qx 'The window was closed; the program ended with exit code 0\.' <<<"$output" \
        || fail "$who: no line with the exit code"
    if [ -n "$box" ]; then
        grep -qxF "The error box says: $box" <<<"$output" || fail "$who: not the box's text"
    else
        ! grep -q 'error box' <<<"$output" || fail "$who: an error box"
    fi
    if [ -s "$work/build/quorval-demo.png" ]; then
        mv "$work/build/quorval-demo.png" "$shots/$shot"
    else
        fail "$who: no screenshot"
    fi
done
exit $((failures > 0))
