#!/usr/bin/env bash
# What a screen-reader user hears: the built program with Orca, Debian's
# screen reader, on a private X display and a private session bus, which
# starts the accessibility bus. Keys are pressed with xdotool; Orca's debug
# log holds each utterance as a "SPEECH OUTPUT" line, so no speech
# synthesizer is needed (Orca is given none).
# Heard: the frame and "Report" at start, the report's first line after Enter
# on "Read CH1", "Help" on tabbing into the help, "No" after Space on "Data
# Ready?", the title from Orca's title-bar command.
# Usage: screen_reader_test.sh PROGRAM FIXED_LIBRARY XTOOL
set -u
program=$1 library=$2 xtool=$3
source "$(dirname "$0")/harness.sh"
trap '[ -n "${orca:-}" ] && kill "$orca" 2>/dev/null; [ -n "${bus:-}" ] && kill "$bus"; cleanup' EXIT

# Orca speaks English, and it and the program keep their settings and
# caches in the work folder.
export LC_ALL=C.UTF-8
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$work/orca"
cat >"$work/orca/user-settings.conf" <<'EOF'
{
    "general": {"speechServerFactory": "", "enableBraille": false},
    "profiles": {"default": {"profile": ["Default", "default"], "pronunciations": {}, "keybindings": {}}},
    "pronunciations": {},
    "keybindings": {}
}
EOF
# Read while Orca runs, its log must reach the file a line at a time.
cat >"$work/orca/orca-customizations.py" <<'EOF'
from orca import debug
debug.debugFile.reconfigure(line_buffering=True)
EOF
log=$work/orca.log
: >"$log"

# Each utterance since the last key, one a line.
spoken() {
    tail -n +"$((mark + 1))" "$log" | sed -n "s/^.* - SPEECH OUTPUT: '\(.*\)'{.*$/\1/p"
}

said() { spoken | grep -qxF -- "$1"; }

# Waits up to 20 s for Orca to say exactly $1 after the last key.
hear() {
    wait_until 20 said "$1" || fail "after $keys Orca did not say '$1'; it said: $(spoken | tr '\n' '|')"
}

# Presses the keys $@ in the program's window.
press() {
    mark=$(wc -l <"$log") keys=$*
    xdotool key --clearmodifiers "$@"
}

start_xvfb || exit 1
# A private session bus, started with the display and the folders above in
# its environment: the accessibility bus and its registry, which it starts
# when first asked for, need them.
{ read -r DBUS_SESSION_BUS_ADDRESS && read -r bus; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS
orca -u "$work/orca" --debug-file "$log" >"$work/orca.out" 2>&1 &
orca=$!
mark=0 keys="starting Orca"
hear "Screen reader on."
[ "$failures" -eq 0 ] || exit 1

mark=$(wc -l <"$log") keys="starting the program"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_demo "$program" "$library" || { echo "FAIL: no window"; exit 1; }
xdotool windowfocus --sync "$window"
hear "Quorval.DLL demo frame."
hear "Report text."
[ "$failures" -eq 0 ] || exit 1

press Tab
hear "Read CH1 push button."
press Return
hear "notification Report: Sample rate [Hz]	100000."
press Tab Tab
hear "Help text."
press Tab
hear "Data Ready? push button."
press space
hear "notification No."

press Insert+KP_Enter # Orca's "read the title bar"
hear "Quorval.DLL demo"

close_and_expect_exit_0
finish "Orca spoke the window, the names, the answer and the report"
