# Sourced by the tests that run the Windows program or its probes under Wine,
# with $wine_arch set: x86_64, the host's 64-bit Wine; or i386 (the tests'
# option --i386), the 32-bit Wine of the i386 root, inside
# `scripts/i386-wine run` (natively or under qemu, as it found). Gives $wine,
# a fresh Wine prefix in the work folder (after harness.sh), and stopping
# Wine at the end.
case $wine_arch in
x86_64)
    wine=/usr/lib/wine/wine64
    wine_kind="64-bit Wine"
    ;;
i386)
    [ -n "${I386_WINE_SESSION:-}" ] || { echo "FAIL: --i386 runs only inside scripts/i386-wine run"; exit 1; }
    wine=$I386_WINE_SESSION/bin/wine
    if [ "${I386_WINE_EMULATED:-1}" -eq 1 ]; then
        wine_kind="32-bit Wine (wine32) under qemu-i386 emulation"
    else
        wine_kind="32-bit Wine (wine32), run natively"
    fi
    ;;
esac

# A fresh prefix, without the Mono and Gecko installers that Wine would offer,
# whose screen resolution is $1 dots per inch (Windows' LogPixels; default
# 96). Debian's wine64 cannot finish a new prefix (it has no 32-bit half), and
# such a prefix holds none of Wine's own faces: the program's "MS Sans Serif"
# would fall back to whatever the host lists first, in Qt's list here a math
# face whose line spacing is 46 pixels at 8 points. Wine's faces are put where
# a finished prefix has them. The 32-bit Wine finishes its prefix, yet without
# the faces in its Fonts folder Qt draws "MS Sans Serif" in another face,
# smaller and with smoothed edges, not in the bitmap face that Windows has; so
# they go there too.
make_wine_prefix() {
    local started=$SECONDS
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine's server folder (wine-*) goes into TMPDIR: here into the work folder.
    export TMPDIR=$work/tmp
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" "$TMPDIR"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    trap 'stop_wine; cleanup' EXIT
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${1:-96}" /f >/dev/null 2>&1
    echo "$wine_kind: prefix made in $((SECONDS - started)) s"
}

stop_wine() { "$(dirname "$wine")/wineserver" -k 2>/dev/null; }
