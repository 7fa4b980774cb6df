# Sourced by the tests that run the 64-bit zip under Wine, after harness.sh:
# $wine, a fresh Wine prefix in the work folder, and stopping Wine at the end.
wine=/usr/lib/wine/wine64

# A fresh prefix, without the Mono and Gecko installers that Wine would offer,
# whose screen resolution is $1 dots per inch (Windows' LogPixels; default
# 96). Debian's wine64 cannot finish a new prefix (it has no 32-bit half), and
# such a prefix holds none of Wine's own faces: the program's "MS Sans Serif"
# would fall back to whatever the host lists first, in Qt's list here a math
# face whose line spacing is 46 pixels at 8 points. Wine's faces are put where
# a finished prefix has them.
make_wine_prefix() {
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine's server folder (wine-*) goes into TMPDIR: here into the work folder.
    export TMPDIR=$work/tmp
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" "$TMPDIR"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    trap 'stop_wine; cleanup' EXIT
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${1:-96}" /f >/dev/null 2>&1
}

stop_wine() { "$(dirname "$wine")/wineserver" -k 2>/dev/null; }
