# Sourced by the tests that drive a program on a private X display: a work
# folder, failure counting, closing the window, and clean-up of the display
# and the program. The test sets $app (the program's process id), $window
# and $xtool.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"

work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() { [ -n "${app:-}" ] && kill "$app" 2>/dev/null; stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT

# Closes the window as a window manager does; the program must end with 0.
close_and_expect_exit_0() {
    local status=0
    "$xtool" close "$window"
    wait "$app" || status=$?
    app=""
    [ "$status" -eq 0 ] || fail "exit code $status after closing the window"
}

# Prints $1 if nothing failed, and exits with the result.
finish() {
    [ "$failures" -eq 0 ] && echo "$1"
    exit $((failures > 0))
}
