#!/usr/bin/env bash
# The example client, run against the stand-in library beside it, prints
# whether data is ready, channel 1's settings and its first ten samples: a
# 1 kHz sine of ±80 counts (and up to ±2 of noise) about the ground level.
# And the README shows the example's source whole, as it is. Where the
# library fails, the example ends with the library's message.
# Usage: example_test.sh EXAMPLE LIBRARY SOURCE README
set -u
example=$1 library=$2 source=$3 readme=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first C block of the README's guide.
shown=$(sed -n '/^## Calling the library from your own program$/,/^## /p' "$readme" | sed -n '/^```c$/,/^```$/p' |
    sed '1d' | sed '/^```$/,$d')
[ "$shown" = "$(cat "$source")" ] || fail "the README's copy of $source differs from it"

output=$("$example") || { echo "FAIL: exit code $?"; exit 1; }
echo "$output"

[ "$(wc -l <<<"$output")" -eq 14 ] || fail "14 lines expected"
grep -qxE 'Data ready: (yes|no)' <<<"$(sed -n 1p <<<"$output")" || fail "line 1"
[ "$(sed -n 2,4p <<<"$output")" = "$(printf '%s\n' 'Sample rate: 100000 Hz' 'Full scale: 5000 mV' 'Ground level: 128 counts')" ] \
    || fail "the settings"
for k in $(seq 0 9); do
    value=$(sed -n "$((5 + k))s/^Sample $k: \(-\?[0-9]\+\)$/\1/p" <<<"$output")
    [ -n "$value" ] && [ "$value" -ge $((128 - 82)) ] && [ "$value" -le $((128 + 82)) ] \
        || fail "sample $k: '$(sed -n "$((5 + k))p" <<<"$output")'"
done

# Where the library fails, a C client ends with the library's message and
# exit status 1, having printed nothing of its own: here the device that
# QUORVAL_DEVICE names needs the sigrok module, which is not in the folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$example" "$library" "$work/"
status=0
QUORVAL_DEVICE=demo "$work/$(basename "$example")" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1, where the library fails"
[ ! -s "$work/out" ] || fail "output where the library fails: $(cat "$work/out")"
grep -qx "Quorval: QUORVAL_DEVICE=demo asks for a device through libsigrok, but this build has no sigrok module ($work/libquorval-sigrok.so)\. Install libsigrok-dev and build again (scripts/run does both), or unset QUORVAL_DEVICE for the simulated scope\." "$work/err" \
    || fail "the message where the library fails: $(cat "$work/err")"
exit $((failures > 0))
