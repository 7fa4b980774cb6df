#!/usr/bin/env bash
# Inspects the 32-bit Windows zip, the real target, with objdump: one folder;
# a GUI program with an icon resource; the program imports exactly the three
# plain names from Quorval.dll, which exports exactly those and whose reads
# remove their argument (ret $0x4); and every import of every program and
# library in the zip is found in the zip or is a Windows system library.
# Usage: zip_test.sh ZIP
set -u
zip=$1
objdump=i686-w64-mingw32-objdump
source "$(dirname "$0")/pe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unzip -q "$zip" -d "$work" || exit 1
[ "$(ls "$work" | wc -l)" -eq 1 ] || fail "the zip holds more than one folder: $(ls "$work")"
folder=$(echo "$work"/*)
program=$folder/quorval-demo.exe

subsystem=$($objdump -p "$program" | grep '^Subsystem')
echo "$subsystem"
grep -q '(Windows GUI)' <<<"$subsystem" || fail "the program is not a GUI program"

# The resource types, the entries of the .rsrc type table (indented by three
# blanks; names and languages lie deeper): 3 is RT_ICON, 0xe RT_GROUP_ICON.
types=$($objdump -p "$program" | awk '/^[0-9a-f]+   Entry: ID:/ { print $4 }' | tr -d ,)
echo "resource types: $(echo $types)"
grep -q '^0x000003$' <<<"$types" && grep -q '^0x00000e$' <<<"$types" || fail "the program has no icon resource"

check_quorval_binding "$program" "$folder/Quorval.dll"

# Libraries that every Windows system has in System32.
system="advapi32.dll d3d11.dll dwmapi.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll
netapi32.dll ole32.dll oleaut32.dll shell32.dll user32.dll userenv.dll uxtheme.dll version.dll winmm.dll
ws2_32.dll wtsapi32.dll"
shipped=$(find "$folder" -iname '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
while IFS= read -r binary; do
    for library in $(imported_libraries "$binary" | tr '[:upper:]' '[:lower:]'); do
        grep -qxF "$library" <<<"$shipped" || grep -qw -- "$library" <<<"$system" \
            || fail "${binary#"$folder"/} imports $library, which is neither in the zip nor a system library"
    done
done < <(find "$folder" -iname '*.exe' -o -iname '*.dll')

[ "$failures" -eq 0 ] && echo "the zip holds a Windows program that runs as it is and binds Quorval.dll as it must"
exit $((failures > 0))
