#!/usr/bin/env bash
# The loader binds the link library before any of the program's code runs:
# a missing library, or one that lacks an export, stops the program with the
# loader's own message. The library is looked for next to the program, never
# in the working directory.
# Usage: loader_test.sh PROBE GOOD_LIBRARY LIBRARY_WITHOUT_READCH2
set -u
probe=$1 good=$2 without_readch2=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the probe copied into $work/app from $work/cwd; sets $out and $status.
run_probe() {
    out=$(cd "$work/cwd" && "$work/app/probe" 2>&1)
    status=$?
}

expect_refused() { # $1: what the loader must say
    run_probe
    [ "$status" -ne 0 ] || fail "$case: exit code 0"
    grep -qF -- "$1" <<<"$out" || fail "$case: loader message missing: $out"
    ! grep -q started <<<"$out" || fail "$case: program code ran"
}

mkdir -p "$work/app" "$work/cwd"
cp "$probe" "$work/app/probe"

case="library missing"
expect_refused "libQuorval.so: cannot open shared object file"

case="library only in the working directory"
cp "$good" "$work/cwd/libQuorval.so"
expect_refused "libQuorval.so: cannot open shared object file"
rm "$work/cwd/libQuorval.so"

case="library lacks ReadCh2"
cp "$without_readch2" "$work/app/libQuorval.so"
expect_refused "undefined symbol: ReadCh2"

case="library complete"
cp "$good" "$work/app/libQuorval.so"
run_probe
[ "$status" -eq 0 ] || fail "$case: exit code $status: $out"
grep -q started <<<"$out" || fail "$case: did not run: $out"

case="dynamic section"
dynamic=$(readelf -d "$probe")
# The program's folder, then its private folder once installed; no empty
# entry, which the loader would read as the working directory.
grep -q 'Library runpath: \[\$ORIGIN:\$ORIGIN/\.\./lib/quorval-demo\]$' <<<"$dynamic" || fail "$case: RUNPATH is not \$ORIGIN:\$ORIGIN/../lib/quorval-demo: $dynamic"
! grep -q '(RPATH)' <<<"$dynamic" || fail "$case: has an RPATH entry"
grep -qE 'Flags: .*\bNOW\b|\(BIND_NOW\)' <<<"$dynamic" || fail "$case: not bound at load time"
grep -q 'Shared library: \[libQuorval.so\]' <<<"$dynamic" || fail "$case: libQuorval.so is not a dependency"

[ "$failures" -eq 0 ] && echo "all loader cases passed"
exit $((failures > 0))
