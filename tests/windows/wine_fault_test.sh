#!/usr/bin/env bash
# Cross-builds the fault guard for Windows with a Windows build of the test
# double, and runs it under Wine: each kind of structured exception raised
# inside the library must come out as ScopeLink::LibraryFault, with the slots
# written before it kept; nested calls must each get their own fault, and a
# C++ exception must pass out. Then the same with a library that handles its
# own exceptions: each call must complete as if there were no guard.
# 64-bit under the host's Wine; with --i386 the real target, 32-bit, under the
# emulated root's Wine (inside scripts/i386-wine run).
# The self-handling library's exports take a null write under their own
# __try1/__except1, a C++ throw and catch, and their own RaiseException. The
# faults that only an except block's behaviour tells come from
# FaultingLibrary.cpp, whose comment says what the guard must give. Under
# --i386 the probes and test doubles are built for i686 with the MinGW
# runtime as DLLs, so that a C++ exception crosses from the library into the
# program. The guard from before its 32-bit resume point was captured in the
# guard itself failed this test and wine_program_test.sh --i386: each fault
# came back as "no exception", and the window showed no error box.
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
