#!/usr/bin/env bash
# The program where no variable names a display or a Qt platform: one plain
# line on stderr, nothing on stdout, exit status 1. Named a platform, here
# the offscreen one, it starts and runs until it is stopped.
# Usage: no_display_test.sh PROGRAM
set -u
program=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ -f "$work/out" ] && [ ! -s "$work/out" ] || fail "output on stdout: $(cat "$work/out")"
[ "$(cat "$work/err")" = "$program: no display to show the window on (DISPLAY is not set); run it in a desktop session, or over ssh -X" ] \
    || fail "not the one line expected on stderr"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 3 "$program" \
    >"$work/out" 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "on the offscreen platform: exit status $status before it was stopped: $(cat "$work/out")"
exit $((failures > 0))
