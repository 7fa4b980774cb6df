#!/usr/bin/env bash
# A plain `cmake -B build && cmake --build build` and `cmake --install` of a
# clean copy of the source tree, in a root that holds only qt6-base-dev,
# cmake, g++ and make with what they depend on (and Debian's essential
# packages): it fails if the default build asks for anything of the tests'
# or the benchmarks' kit. There cpack -G DEB, which needs dpkg-dev, must say
# so. The root is made of hard links to the installed packages' files, so it
# copies nothing; it needs root, for chroot and for the root's own device
# files (mknod). It mounts nothing, so it also runs inside a chroot, whose /
# is no mount point that a private mount namespace could be made of.
# It fails if the install lacks a file or installs Debian's own files, or if
# cpack -G DEB goes on after saying that it needs dpkg-dev. About 2 to 3 minutes.
# Without root, or where making device files is not allowed, it is skipped
# (exit status 77) and says why.
# Usage: plain_build_test.sh SOURCE_ROOT WORK_DIR
set -euo pipefail
source=$1 work=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: making the root needs root"; exit 77; }
root=$work/root
mkdir -p "$work"
remove_root() { rm -rf --one-file-system "$root"; }
[ ! -e "$root" ] || remove_root
mkdir -p "$root"
trap remove_root EXIT

essential=$(dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }')
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort -u)
packages=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances qt6-base-dev cmake g++ make $essential | grep -v '^[ <]' | sort -u |
    comm -12 - <(echo "$installed"))
echo "the root holds $(wc -l <<<"$packages") packages"
# Debian 12 keeps /bin, /lib, ... in /usr; the packages still list some files
# under the old names.
merged=()
for link in bin lib lib32 lib64 sbin; do
    if [ -L "/$link" ]; then
        ln -s "$(readlink "/$link")" "$root/$link"
        merged+=(-e "s|^/$link/|/usr/$link/|" -e "\|^/$link\$|d")
    fi
done
dpkg-query -L $packages | grep '^/' | sed "${merged[@]}" | sort -u >"$work/files"
while read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        printf '%s\0' "$root$path" >&3
    elif [ -e "$path" ] || [ -L "$path" ]; then
        printf '%s\0' "$path"
    fi
done <"$work/files" >"$work/links" 3>"$work/folders"
xargs -0 mkdir -p <"$work/folders"
xargs -0 cp -P -l --parents -t "$root" <"$work/links"
# What the packages' scripts make: the compilers' alternatives, the loader's cache.
cp -P -n /etc/alternatives/* "$root/etc/alternatives/"
ldconfig -r "$root"
mkdir -p "$root/dev" "$root/src" && mkdir -m 1777 -p "$root/tmp"
# The device files that the build's tools open, made, not mounted.
for device in "null 1 3" "zero 1 5" "random 1 8" "urandom 1 9"; do
    read -r name major minor <<<"$device"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor" ||
        { echo "skipped: making the root's /dev/$name needs the right to make device files (CAP_MKNOD)"; exit 77; }
done
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$root/src" -xf -

status=0
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp /bin/sh -c "cd /src &&
    cmake -B build && cmake --build build -j2 && cmake --install build --prefix /tmp/installed &&
    { cd build && cpack -G DEB >/tmp/cpack.log 2>&1; true; }" >"$work/build.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: the plain build, exit code $status; the end of $work/build.log:"
    tail -n 30 "$work/build.log"
    exit 1
fi
echo "the plain build and install work with those packages alone"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
installed=$root/tmp/installed
for file in bin/quorval-demo lib/quorval-demo/libQuorval.so share/man/man1/quorval-demo.1.gz \
    share/applications/quorval-demo.desktop share/metainfo/quorval-demo.metainfo.xml share/pixmaps/quorval-demo.xpm; do
    [ -f "$installed/$file" ] || fail "cmake --install did not install $file"
done
# Debian's own files belong in the .deb only.
for file in share/doc/quorval-demo share/lintian; do
    [ ! -e "$installed/$file" ] || fail "cmake --install installed $file"
done
# Without dpkg-dev, cpack says what to install, before it installs anything.
grep -q 'cpack -G DEB needs dpkg-shlibdeps: apt-get install dpkg-dev' "$root/tmp/cpack.log" \
    || fail "cpack without dpkg-dev: $(tail -n 5 "$root/tmp/cpack.log")"
! grep -q 'Install project\|Problem compressing' "$root/tmp/cpack.log" \
    || fail "cpack without dpkg-dev went on: $(cat "$root/tmp/cpack.log")"
exit $((failures > 0))
