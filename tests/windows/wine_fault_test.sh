#!/usr/bin/env bash
# Cross-builds the fault guard for Windows with a Windows build of the test
# double, and runs it under Wine: each kind of structured exception raised
# inside the library must come out as ScopeLink::LibraryFault, with the slots
# written before it kept; nested calls must each get their own fault, and a
# C++ exception must pass out. Then the same with a library that handles its
# own exceptions: each call must complete as if there were no guard.
# 64-bit under the host's Wine; with --i386 the real target, 32-bit, under the
# emulated root's Wine (inside scripts/i386-wine run).
# Usage: wine_fault_test.sh [--i386] SOURCE_ROOT BUILD_DIR
set -u
wine_arch=x86_64
[ "${1:-}" != --i386 ] || { wine_arch=i386; shift; }
root=$1 build=$2
source "$(dirname "$0")/wine.sh"
toolchain=$root/cmake/${wine_arch/i386/i686}-w64-mingw32.cmake

cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null || exit 1
cmake --build "$build" --target FaultProbe SelfHandlingProbe || exit 1

echo "the fault guard's probes under $wine_kind"
# A fresh Wine prefix, without the Mono and Gecko installers it would offer.
export WINEPREFIX=$(mktemp -d) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server folder (wine-*) goes into TMPDIR: here it goes with the prefix.
export TMPDIR=$WINEPREFIX/tmp
mkdir "$TMPDIR"
status=0
for probe in double/FaultProbe self-handling/SelfHandlingProbe; do
    started=$SECONDS
    (cd "$build/$(dirname "$probe")" && "$wine" "$(basename "$probe").exe" 2>/dev/null) || status=1
    echo "$(basename "$probe") ran in $((SECONDS - started)) s"
done
"$(dirname "$wine")/wineserver" -w
rm -rf "$WINEPREFIX"
exit $status
