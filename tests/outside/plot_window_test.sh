#!/usr/bin/env bash
# The Python client without --save or --csv, on a private X display: it
# shows its plot in a window of matplotlib's own toolkit, and ends with exit
# status 0 once the window is closed as a window manager closes it.
# The window is titled "Figure 1" and its plot's title is drawn.
# Usage: plot_window_test.sh SCRIPT LIBRARY XTOOL SHOT
set -u
script=$1 library=$2 xtool=$3 shot=$4
source "$(dirname "$0")/../../scripts/xvfb.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d) || exit 1
client=""
trap 'if [ -n "$client" ]; then kill "$client" 2>/dev/null; fi; stop_xvfb; rm -rf "$work"' EXIT
start_xvfb || exit 1

env -u MPLBACKEND -u QUORVAL_DEVICE MPLCONFIGDIR="$work" /usr/bin/python3 "$script" --library "$library" \
    >"$work/out" 2>&1 &
client=$!
# Python, matplotlib and its font cache take seconds to start on a busy
# machine: up to 60 s for the window.
window=""
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Figure 1$' 2>/dev/null | head -n 1)
    [ -z "$window" ] && kill -0 "$client" 2>/dev/null || break
    sleep 0.1
done
if [ -n "$window" ]; then
    # The plot is drawn after the window is mapped: its title, dark on white.
    for _ in $(seq 100); do
        [ -z "$("$xtool" rows "$window" 250 30 400 20 0)" ] || break
        sleep 0.1
    done
    [ -n "$("$xtool" rows "$window" 250 30 400 20 0)" ] || fail "no title drawn within 10 s"
    rm -f "$shot"
    "$xtool" shot "$shot" "$window" && [ -s "$shot" ] || fail "no screenshot of the plot's window"
    "$xtool" close "$window"
    for _ in $(seq 100); do
        kill -0 "$client" 2>/dev/null || break
        sleep 0.1
    done
    status=0
    if kill -0 "$client" 2>/dev/null; then
        fail "the client had not ended 10 s after its window was closed"
    else
        wait "$client" || status=$?
        client=""
        [ "$status" -eq 0 ] || fail "exit status $status after the window was closed"
    fi
else
    fail "no window titled \"Figure 1\" within 60 s, or the client ended first"
fi
cat "$work/out"
exit $((failures > 0))
