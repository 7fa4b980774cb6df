#!/usr/bin/env bash
# Cross-builds the fault guard for 64-bit Windows with a Windows build of the
# test double, and runs it under Wine: each kind of structured exception
# raised inside the library must come out as ScopeLink::LibraryFault. Then the
# same with a library that handles its own exceptions: each call must
# complete as if there were no guard. (The
# 32-bit build is the real target; nothing 32-bit runs on these machines, so
# it is checked by inspection in cross_test.sh.)
# Usage: wine_fault_test.sh SOURCE_ROOT BUILD_DIR
set -u
root=$1 build=$2
wine=/usr/lib/wine/wine64

cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" >/dev/null || exit 1
cmake --build "$build" --target FaultProbe SelfHandlingProbe || exit 1

# A fresh Wine prefix, without the Mono and Gecko installers it would offer.
export WINEPREFIX=$(mktemp -d) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server folder (wine-*) goes into TMPDIR: here it goes with the prefix.
export TMPDIR=$WINEPREFIX/tmp
mkdir "$TMPDIR"
(cd "$build/double" && "$wine" FaultProbe.exe 2>/dev/null)
status=$?
(cd "$build/self-handling" && "$wine" SelfHandlingProbe.exe 2>/dev/null) || status=1
/usr/lib/wine/wineserver -w
rm -rf "$WINEPREFIX"
exit $status
