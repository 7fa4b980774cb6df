#!/usr/bin/env bash
# The stand-in library exports the three functions of the real one and nothing else.
# Usage: exports_test.sh LIBRARY
set -u
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//' | sort)
expected=$(printf '%s\n' DataReady ReadCh1 ReadCh2)
if [ "$actual" != "$expected" ]; then
    echo "FAIL: exports of $1:"
    echo "$actual"
    exit 1
fi
echo "exports: $(echo $actual)"
