# Sourced: a private X display, waiting for a program's window on it, and
# closing the program's error box.

# Starts Xvfb on a free display with a screen of $1 (default 1024x768),
# exports DISPLAY, XDG_RUNTIME_DIR and XVFB_PID. Another test
# may be starting one at the same moment: the display is ours only once its
# lock file names our server and the server answers. -noreset: by default the
# server resets when its last client leaves and drops any client that connects
# during the reset, so a program started right after a probe could fail to
# connect. -dpi 96: a screen of the resolution that desktops set, which Qt 5
# takes for its scale factor where the desktop sets none (Xft.dpi).
start_xvfb() {
    local first=$((100 + RANDOM % 400)) display lock
    for display in $(seq "$first" $((first + 50))); do
        Xvfb ":$display" -screen 0 "${1:-1024x768}x24" -dpi 96 -nolisten tcp -noreset 2>/dev/null &
        XVFB_PID=$!
        lock=/tmp/.X$display-lock
        for _ in $(seq 50); do
            kill -0 "$XVFB_PID" 2>/dev/null || break # the display was taken
            if [ "$({ tr -d ' ' <"$lock"; } 2>/dev/null)" = "$XVFB_PID" ] && DISPLAY=":$display" xdpyinfo >/dev/null 2>&1; then
                export DISPLAY=":$display"
                # The session's own runtime folder, which Qt asks for.
                XVFB_RUNTIME_DIR=$(mktemp -d)
                export XDG_RUNTIME_DIR=$XVFB_RUNTIME_DIR
                return 0
            fi
            sleep 0.1
        done
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    done
    echo "Xvfb did not start" >&2
    return 1
}

stop_xvfb() {
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    [ -n "${XVFB_RUNTIME_DIR:-}" ] && rm -rf "$XVFB_RUNTIME_DIR"
    return 0
}

# Prints the id of the visible window titled exactly $1, waiting up to 20 s.
wait_for_window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# Runs the command after $1 every 0.1 s until it succeeds, for $1 seconds
# (whole seconds) at the most. The clock is read to the millisecond: bash's
# SECONDS counts whole seconds, so a wait of 2 could end after 1.
wait_until() {
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
now_ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }

# Waits for an error box, titled with the program's name; saves a screenshot
# to $1 if given (with $xtool); presses Enter in the box, as a user would,
# until it has gone. Each Enter is given 10 s to close the box: one pressed again while
# the box is going (Wine under qemu on a busy machine takes its time) would
# reach the window, where Enter presses the focused button.
close_error_box() {
    local box
    box=$(wait_for_window "quorval-demo") || return 1
    [ -z "${1:-}" ] || "$xtool" shot "$1"
    for _ in $(seq 3); do
        xdotool windowfocus --sync "$box" key Return 2>/dev/null
        wait_until 10 error_box_gone && return 0
    done
    return 1
}
error_box_gone() { ! xdotool search --onlyvisible --name '^quorval-demo$' >/dev/null; }
