#!/usr/bin/env bash
# Cross-builds the link binding for 32-bit Windows and checks by inspection
# that it matches the real Quorval.dll: the program imports exactly the three
# plain names from Quorval.dll, the stand-in exports exactly those names, and
# the two reads remove their argument from the stack (__stdcall: ret $0x4).
# The example client, in C, imports the plain names of what it calls.
# The capture record's size is checked at compile time by the build itself.
# The same build makes the 32-bit fault probes and test doubles, warnings as
# errors.
# Usage: cross_test.sh SOURCE_ROOT BUILD_DIR
set -u
root=$1 build=$2
objdump=i686-w64-mingw32-objdump
source "$(dirname "$0")/pe.sh"

cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >/dev/null || exit 1
cmake --build "$build" || exit 1
program=$build/bin/LoaderProbe.exe
library=$build/bin/Quorval.dll

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

check_quorval_binding "$program" "$library"
example_imports=$(imports_from "$build/bin/read-channel.exe" Quorval.dll)
echo "the example imports from Quorval.dll: $(echo $example_imports)"
[ "$example_imports" = "$(printf '%s\n' DataReady ReadCh1)" ] || fail "the example must import DataReady and ReadCh1 by their plain names"

[ "$failures" -eq 0 ] && echo "the Windows build binds Quorval.dll as the real program must"
exit $((failures > 0))
