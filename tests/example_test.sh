#!/usr/bin/env bash
# The example client, run against the stand-in library beside it, prints
# whether data is ready, channel 1's settings and its first ten samples: a
# 1 kHz sine of ±80 counts (and up to ±2 of noise) about the ground level.
# And the guide that teaches it shows the example's source whole, as it is.
# Given the build folder, also the guide's Linux lines for building your own
# client, run as they stand, from a folder laid out as the source folder with
# the build in build/: the client they build must print the same. Where the
# library fails, the example ends with the library's message.
# The client's settings lines are checked exactly. The guide's build lines are
# not run in the sanitizer build, whose stand-in needs the sanitizers'
# runtime. Where the library fails (QUORVAL_DEVICE=demo with no sigrok module
# beside it): exit status 1, no output of the example's own, and the
# library's exact message on stderr.
# Usage: example_test.sh EXAMPLE LIBRARY SOURCE GUIDE [BUILD]
set -u
example=$1 library=$2 source=$3 guide=$4 build=${5:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# block HEADING LANGUAGE: the first ```LANGUAGE block after the heading line.
block() {
    sed -n "/^$1\$/,\$p" "$guide" | sed -n "/^\`\`\`$2\$/,/^\`\`\`\$/p" | sed '1d' | sed '/^```$/,$d'
}

# check_output OUTPUT WHO: the lines the example prints.
check_output() {
    local output=$1 who=$2
    echo "$output"
    [ "$(wc -l <<<"$output")" -eq 14 ] || fail "$who: 14 lines expected"
    grep -qxE 'Data ready: (yes|no)' <<<"$(sed -n 1p <<<"$output")" || fail "$who: line 1"
    [ "$(sed -n 2,4p <<<"$output")" = "$(printf '%s\n' 'Sample rate: 100000 Hz' 'Full scale: 5000 mV' 'Ground level: 128 counts')" ] \
        || fail "$who: the settings"
    for k in $(seq 0 9); do
        value=$(sed -n "$((5 + k))s/^Sample $k: \(-\?[0-9]\+\)$/\1/p" <<<"$output")
        [ -n "$value" ] && [ "$value" -ge $((128 - 82)) ] && [ "$value" -le $((128 + 82)) ] \
            || fail "$who: sample $k: '$(sed -n "$((5 + k))p" <<<"$output")'"
    done
}

[ "$(block '# Calling the library from your own program' c)" = "$(cat "$source")" ] \
    || fail "the copy of $source in $guide differs from it"

output=$("$example") || { echo "FAIL: exit code $?"; exit 1; }
check_output "$output" "$example"

# Where the library fails, a C client ends with the library's message and
# exit status 1, having printed nothing of its own: here the device that
# QUORVAL_DEVICE names needs the sigrok module, which is not in the folder.
mkdir "$work/alone"
cp "$example" "$library" "$work/alone/"
status=0
QUORVAL_DEVICE=demo "$work/alone/$(basename "$example")" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1, where the library fails"
[ ! -s "$work/out" ] || fail "output where the library fails: $(cat "$work/out")"
grep -qx "Quorval: QUORVAL_DEVICE=demo asks for a device through libsigrok, but this build has no sigrok module ($work/alone/libquorval-sigrok.so)\\. Install libsigrok-dev and build again (scripts/run does both), or unset QUORVAL_DEVICE for the simulated scope\\." "$work/err" \
    || fail "the message where the library fails: $(cat "$work/err")"

if [ -n "$build" ]; then
    lines=$(block '### On Linux' sh)
    echo "The guide's lines for your own client:"
    echo "$lines"
    folder=$work/guide
    mkdir "$folder"
    ln -s "$(realpath "$(dirname "$source")")" "$folder/examples"
    ln -s "$(realpath "$build")" "$folder/build"
    if output=$(cd "$folder" && bash -e -c "$lines" 2>&1); then
        check_output "$output" "the guide's lines"
    else
        echo "$output"
        fail "the guide's lines for your own client failed"
    fi
fi
exit $((failures > 0))
