# Sourced by scripts/setup and scripts/test: one step of a long script, a line
# on screen and the tool's output in the log ($log).

# step WHAT COMMAND...: prints WHAT and runs the command, its output in $log.
# While it runs, prints every 30 s the seconds so far and the last count of
# the form N/M in its output, if any (ninja's [N/M], ctest's N/M, the
# clang-tidy count of scripts/test), so that no step is silent for long. On
# failure prints the end of its output and returns its status.
step() {
    echo "$1"
    local start pid status=0 seconds=0 count
    start=$(stat -c %s "$log")
    "${@:2}" >>"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        seconds=$((seconds + 1))
        if [ $((seconds % 30)) -eq 0 ]; then
            count=$(tail -c +$((start + 1)) "$log" | grep -oE '^ *\[?[0-9]+/[0-9]+' | tail -n 1 | tr -d ' [')
            echo "    ${count:+at $count, }$seconds s"
        fi
    done
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "    Failed; the end of its output (all of it in $log):"
        tail -c +$((start + 1)) "$log" | tail -n 25 | sed 's/^/    /'
    fi
    return "$status"
}
