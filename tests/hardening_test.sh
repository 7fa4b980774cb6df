#!/usr/bin/env bash
# The program, the stand-in library, the sigrok module and its helper are hardened as
# Debian's own programs are: position-independent, stack protector, fortified
# source, read-only relocations, immediate binding.
# Usage: hardening_test.sh PROGRAM LIBRARY COMPILE_COMMANDS_JSON [SIGROK_MODULE]
#
# hardening-check sees the stack protector only in functions that have a
# buffer to protect, and fortified source only where a call's destination
# size is known at compile time. The library has neither kind of function and
# the program has no call of the second kind (only memcpy and memmove inside
# std::string and std::vector, into heap storage), so for those two checks
# the compile commands are read instead. Control-flow protection is left out:
# Debian 12's own start-up files lack it, so no program here can have it.
set -u
program=$1 library=$2 commands=$3 module=${4:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

hardening-check --nocfprotection --nofortify "$program" || fail "program"
hardening-check --nocfprotection --nofortify --nostackprotector "$library" || fail "library"
[ -z "$module" ] || hardening-check --nocfprotection --nofortify "$module" || fail "sigrok module"
[ -z "$module" ] || hardening-check --nocfprotection --nofortify "$(dirname "$module")/quorval-sigrok-helper" \
    || fail "sigrok module's helper"

# Every compile of the program's and the library's own code.
own=$(grep '"command":' "$commands" | grep -vE '/tests/|gtest')
[ -n "$own" ] || fail "no compile commands"
while IFS= read -r command; do
    for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=3 -O2; do
        grep -qF -- "$flag" <<<"$command" || fail "missing $flag: $command"
    done
done <<<"$own"

[ "$failures" -eq 0 ] && echo "hardened"
exit $((failures > 0))
