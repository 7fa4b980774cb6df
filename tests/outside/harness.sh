# Sourced by the tests that drive a program on a private X display: a work
# folder, failure counting, starting the demo, clicks, waiting for what the
# window shows, Memo1's text, Label1's caption, error boxes, closing the
# window, and clean-up of the display and the program. The test sets $xtool,
# and $report_tool for expected_report; start_demo sets $app (the program's
# process id) and $window.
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

# Starts the program $1, copied into a fresh folder beside the link library
# $2, from another working directory, with the arguments after them; waits
# for its window.
start_demo() {
    mkdir -p "$work/app" "$work/elsewhere"
    cp "$1" "$work/app/quorval-demo"
    cp "$2" "$work/app/libQuorval.so"
    (cd "$work/elsewhere" && exec "$work/app/quorval-demo" "${@:3}") &
    app=$!
    window=$(wait_for_window "Quorval.DLL demo")
}

# Clicks at a point of the window's client area. The program handles the
# click before any later input; what the click shows on the screen is waited
# for with wait_until.
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
clipboard_is_not() { ! clipboard_is "$1"; }

# Memo1's whole text, copied as a user copies it; line breaks as on Linux. A
# fresh mark goes into the clipboard first, so that an earlier clipboard
# never passes for the copy. A copy of an empty selection would leave the
# clipboard as it was, so a second mark is typed at the end of Memo1 before
# the copy and taken away after it: every copy changes the clipboard and ends
# with that mark, and an empty Memo1 reads as empty only when the copy
# worked. When the copy fails, says why on stderr, prints it in brackets,
# which no report matches, and returns 1.
memo1_text() {
    local mark="not copied yet $RANDOM$RANDOM" typed=zq copied
    printf '%s' "$mark" | xclip -selection clipboard >/dev/null 2>&1
    wait_until 5 clipboard_is "$mark" || { copy_failed "the clipboard took no mark"; return 1; }
    click_at 280 380
    xdotool key ctrl+End z q ctrl+a ctrl+c
    wait_until 10 clipboard_is_not "$mark"
    copied=$(clipboard | tr -d '\r'; echo .) # the dot keeps the trailing line breaks
    copied=${copied%.}
    xdotool key ctrl+End BackSpace BackSpace
    [ "$copied" != "$mark" ] || { copy_failed "Memo1 was not copied within 10 s"; return 1; }
    [ "${copied%"$typed"}" != "$copied" ] || { copy_failed "the copy lacks the mark typed into Memo1: $copied"; return 1; }
    printf '%s' "${copied%"$typed"}"
}
copy_failed() {
    echo "memo1_text: $1" >&2
    echo "($1)"
}

# Label1's caption as a user reads it in the window's pixels, told apart by
# its marks (ink separated by blank columns) and their height: "- - -" is
# three flat marks, "Yes" three glyphs and "No" two. Anything else is printed
# as what was seen.
label1_text() {
    "$xtool" rows "$window" 114 292 80 20 0 | awk '
        { rows++; marks = NF - 2; height = $2 - $1 + 1 }
        END {
            if (rows == 1 && marks == 3 && height <= 3) print "- - -"
            else if (rows == 1 && marks == 3 && height >= 7) print "Yes"
            else if (rows == 1 && marks == 2 && height >= 7) print "No"
            else printf "%d rows, the last of %d marks %d pixels high\n", rows, marks, height
        }'
}
label1_shows() { [ "$(label1_text)" = "$1" ]; }

# The report of channel $1 as the test double behind $report_tool writes it.
expected_report() { "$report_tool" "$1"; }

# Prints $1 if nothing failed, and exits with the result.
finish() {
    [ "$failures" -eq 0 ] && echo "$1"
    exit $((failures > 0))
}
