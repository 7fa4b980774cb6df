#!/usr/bin/env bash
# Cross-builds the link binding for 32-bit Windows and checks by inspection
# that it matches the real Quorval.dll: the program imports exactly the three
# plain names from Quorval.dll, the stand-in exports exactly those names, and
# the two reads remove their argument from the stack (__stdcall: ret $0x4).
# The capture record's size is checked at compile time by the build itself.
# Usage: cross_test.sh SOURCE_ROOT BUILD_DIR
set -u
root=$1 build=$2
objdump=i686-w64-mingw32-objdump

cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >/dev/null || exit 1
cmake --build "$build" || exit 1
program=$build/bin/LoaderProbe.exe
library=$build/bin/Quorval.dll

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expected=$(printf '%s\n' DataReady ReadCh1 ReadCh2)

# The names listed under "DLL Name: Quorval.dll" in the import tables.
imports=$($objdump -p "$program" | awk '
    /DLL Name:/ { inside = ($3 == "Quorval.dll"); next }
    inside && /^$/ { inside = 0 }
    inside && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print $3 }' | sort)
echo "imports from Quorval.dll: $(echo $imports)"
[ "$imports" = "$expected" ] || fail "the program must import exactly DataReady, ReadCh1, ReadCh2 from Quorval.dll"

# The names under "[Ordinal/Name Pointer] Table" of the export table.
exports=$($objdump -p "$library" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^$/ { inside = 0 }
    inside { print $NF }' | sort)
echo "exports of Quorval.dll: $(echo $exports)"
[ "$exports" = "$expected" ] || fail "Quorval.dll must export exactly DataReady, ReadCh1, ReadCh2"

# The return instructions in the body of each read.
disassembly=$($objdump -d "$library")
for read in ReadCh1 ReadCh2; do
    returns=$(awk -v name="<_$read@4>:" '
        $2 == name { inside = 1; next }
        inside && /^[0-9a-f]+ </ { inside = 0 }
        inside && /\tret/ { sub(/.*\tret/, "ret"); print }' <<<"$disassembly")
    echo "$read returns with: $(echo $returns)"
    [ -n "$returns" ] && ! grep -qvE '^ret +\$0x4$' <<<"$returns" || fail "$read must return with ret \$0x4"
done

[ "$failures" -eq 0 ] && echo "the Windows build binds Quorval.dll as the real program must"
exit $((failures > 0))
