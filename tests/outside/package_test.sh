#!/usr/bin/env bash
# Builds the .deb and checks it with lintian (any error or warning fails) and
# its AppStream metadata with appstreamcli. Then unpacks it into a temporary
# folder as an installation would lay it out, starts the installed program on
# a real X server, checks that its window appears, closes it and checks the
# exit code.
# Usage: package_test.sh BUILD_DIR XTOOL
set -u
build=$1 xtool=$2
source "$(dirname "$0")/harness.sh"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || { echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/package/*.deb)
echo "package: $(basename "$deb")"
findings=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || fail "lintian: $findings"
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
finish "the package installs a program that runs"
