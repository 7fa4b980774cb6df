#!/usr/bin/env bash
# Inspects a Windows zip with objdump, as a Windows user's machine would read
# it: one folder; a GUI program with an icon of 16, 32 and 48 pixels, an
# application manifest, and a load configuration that keeps its imports to
# its own folder and System32; every import of every program and library
# found in the zip or in Windows' System32; no debugging information; a
# README.txt; and the licence of every library it redistributes, with where
# its source is. In the 32-bit zip, the real target, also the binding: the
# program imports exactly the three plain names from Quorval.dll, which
# exports exactly those and whose reads remove their argument (ret $0x4).
# The load configuration's DependentLoadFlags are 0xa00 (64 bytes on 32-bit,
# read by load_config.py); the stand-in has no symbols; every library of the
# zip is named in licences/NOTICE.txt.
# Usage: zip_test.sh ZIP
set -u
zip=$1
source "$(dirname "$0")/pe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unzip -q "$zip" -d "$work" || exit 1
[ "$(ls "$work" | wc -l)" -eq 1 ] || fail "the zip holds more than one folder: $(ls "$work")"
folder=$(echo "$work"/*)
program=$folder/quorval-demo.exe
if objdump -f "$program" | grep -q 'pei-i386'; then
    objdump=i686-w64-mingw32-objdump bits=32
else
    objdump=x86_64-w64-mingw32-objdump bits=64
fi

subsystem=$($objdump -p "$program" | grep '^Subsystem')
echo "$subsystem"
grep -q '(Windows GUI)' <<<"$subsystem" || fail "the program is not a GUI program"

# The resource types, the entries of the .rsrc type table (indented by three
# blanks; names and languages lie deeper): 3 is RT_ICON, 0xe RT_GROUP_ICON,
# 0x18 RT_MANIFEST.
resources=$($objdump -p "$program" | sed -n '/The .rsrc Resource Directory/,/^$/p')
types=$(awk '/^[0-9a-f]+   Entry: ID:/ { print $4 }' <<<"$resources" | tr -d ,)
echo "resource types: $(echo $types)"
grep -q '^0x000003$' <<<"$types" && grep -q '^0x00000e$' <<<"$types" || fail "the program has no icon resource"
# The icon's images: the names under RT_ICON (five blanks deep).
icons=$(awk '/^[0-9a-f]+   Entry: ID:/ { inside = ($4 == "0x000003,") } inside && /^[0-9a-f]+     Entry:/' <<<"$resources" | wc -l)
echo "icon images: $icons"
[ "$icons" -eq 3 ] || fail "the icon has $icons images, not 3 (16, 32 and 48 pixels)"

# The manifest, as it lies in the program's resources.
manifest=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); s = d.find(b"<assembly")
print(d[s : d.find(b"</assembly>", s) + 11].decode() if s >= 0 else "")' "$program")
grep -q '^0x000018$' <<<"$types" && [ -n "$manifest" ] || fail "the program has no application manifest"
for setting in 'requestedExecutionLevel level="asInvoker"' \
    'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' \
    '>true/pm</dpiAware>' '>PerMonitor</dpiAwareness>'; do
    grep -qF "$setting" <<<"$manifest" || fail "the manifest lacks $setting"
done

# The load configuration: DependentLoadFlags 0xa00, the program's folder
# (0x200) and System32 (0x800). On 32-bit, 64 bytes in the directory and in
# the structure, which leaves out the SafeSEH handler table.
load_config=$(python3 "$(dirname "$0")/load_config.py" "$program")
echo "load configuration (directory size, size, DependentLoadFlags): $load_config"
read -r directory_size size flags <<<"$load_config"
[ "${flags:-}" = 0xa00 ] || fail "the program's imports are not kept to its folder and System32: $load_config"
if [ "$bits" = 32 ]; then
    [ "$directory_size" = 0x40 ] && [ "$size" = 0x40 ] || fail "the 32-bit load configuration is not 64 bytes: $load_config"
else
    [ "$directory_size" = "$size" ] || fail "the directory and the structure differ in size: $load_config"
fi

[ "$bits" = 32 ] && check_quorval_binding "$program" "$folder/Quorval.dll"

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

# No debugging information, and no symbol table in the stand-in.
while IFS= read -r library; do
    ! $objdump -h "$library" | grep -q ' \.debug_' || fail "${library#"$folder"/} carries debugging information"
done < <(find "$folder" -iname '*.dll')
! $objdump -t "$folder/Quorval.dll" | grep -q '^\[' || fail "Quorval.dll is not stripped"

# What the user reads: how to use the scope software's library and where
# Windows looks for it; the licences, and every library named in the notice.
grep -q "Replace this folder's Quorval.dll" "$folder/README.txt" && grep -q SYSTEM32 "$folder/README.txt" \
    || fail "README.txt does not say how to use the scope software's Quorval.dll"
for text in NOTICE LGPL-3 GPL-3 Qt GCC MinGW-w64; do
    [ -s "$folder/licences/$text.txt" ] || fail "licences/$text.txt is missing"
done
while IFS= read -r library; do
    grep -qF "$(basename "$library")" "$folder/licences/NOTICE.txt" \
        || fail "licences/NOTICE.txt does not name $(basename "$library")"
done < <(find "$folder" -iname '*.dll' ! -name Quorval.dll)
[ "$(grep -c '^    Source:' "$folder/licences/NOTICE.txt")" -eq 3 ] || fail "NOTICE.txt does not say where each source is"

echo "size of the zip: $(du -k "$zip" | cut -f1) KB, $(find "$folder" -type f | wc -l) files"
[ "$failures" -eq 0 ] && echo "the $bits-bit zip holds a Windows program that runs as it is and says what it holds"
exit $((failures > 0))
