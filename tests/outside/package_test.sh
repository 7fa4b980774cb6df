#!/usr/bin/env bash
# Builds the .deb and checks it with lintian (any error or warning fails) and
# its AppStream metadata with appstreamcli. Then unpacks it into a temporary
# folder as an installation would lay it out, starts the installed program on
# a real X server, checks that its window appears, closes it and checks the
# exit code.
# The sigrok module is packaged, libsigrok recommended and not depended on,
# and the installed program reads the demo device.
# Usage: package_test.sh BUILD_DIR XTOOL
set -u
build=$1 xtool=$2
source "$(dirname "$0")/harness.sh"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || { echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/package/*.deb)
echo "package: $(basename "$deb")"
# Lintian leaves files of its own (mldbm-elf-*) in TMPDIR: here the work folder.
findings=$(TMPDIR=$work lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || fail "lintian: $findings"
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
for file in bin/quorval-demo lib/quorval-demo/libQuorval.so share/applications/quorval-demo.desktop \
    share/pixmaps/quorval-demo.xpm share/man/man1/quorval-demo.1.gz share/metainfo/quorval-demo.metainfo.xml \
    share/doc/quorval-demo/copyright share/doc/quorval-demo/changelog.Debian.gz; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
appstreamcli validate --no-net "$root/share/metainfo/quorval-demo.metainfo.xml" >/dev/null || fail "AppStream metadata"
! dpkg-deb -I "$deb" postinst postrm 2>/dev/null | grep -q ldconfig || fail "a maintainer script calls ldconfig"
grep -qx 'Exec=quorval-demo' "$root/share/applications/quorval-demo.desktop" || fail "desktop entry does not start the program"
grep -qx 'Icon=quorval-demo' "$root/share/applications/quorval-demo.desktop" || fail "desktop entry has no icon"
# Where libsigrok was found at build time, the sigrok module is packaged,
# its libraries and the Hantek 6022 firmware recommended, not required.
if [ -f "$build/bin/libquorval-sigrok.so" ]; then
    [ -f "$root/lib/quorval-demo/libquorval-sigrok.so" ] || fail "the sigrok module is not in the package"
    [ -x "$root/lib/quorval-demo/quorval-sigrok-helper" ] || fail "the sigrok module's helper is not in the package"
    recommends=$(dpkg-deb -f "$deb" Recommends)
    grep -q 'libsigrok4' <<<"$recommends" && grep -q 'sigrok-firmware-fx2lafw' <<<"$recommends" \
        || fail "Recommends: $recommends"
    dpkg-deb -f "$deb" Depends | grep -q sigrok && fail "the package depends on libsigrok"
fi
readelf -d "$root/bin/quorval-demo" | grep -q 'Library runpath: \[\$ORIGIN:\$ORIGIN/\.\./lib/quorval-demo\]' || fail "installed RUNPATH"

start_xvfb || exit 1
cd "$work"
"$root/bin/quorval-demo" &
app=$!
if window=$(wait_for_window "Quorval.DLL demo"); then
    close_and_expect_exit_0
else
    fail "the installed program showed no window"
fi
# The installed library finds the installed module in its private folder.
if [ -f "$root/lib/quorval-demo/libquorval-sigrok.so" ]; then
    QUORVAL_DEVICE=demo "$root/bin/quorval-demo" &
    app=$!
    if window=$(wait_for_window "Quorval.DLL demo"); then
        click_at 46 20 # Read CH1
        grep -q $'^Sample rate \\[Hz\\]\t200000$' <<<"$(memo1_text)" || fail "the installed program did not read the demo device"
        close_and_expect_exit_0
    else
        fail "the installed program showed no window with QUORVAL_DEVICE=demo"
    fi
fi
finish "the package installs a program that runs"
