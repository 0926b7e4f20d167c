# Sourced (by sh or bash): waiting for lines in a file that a background
# job writes, as .ci/lgpio-nodev does for the program's console.
# shellcheck shell=sh

# FILE PATTERN: how many lines of FILE match, a number also while FILE is
# not there yet or cannot be read; a count that is no number would end a
# wait before its lines.
count_lines() {
    _n=$(grep -c -- "$2" "$1" 2>/dev/null) || true
    case $_n in '' | *[!0-9]*) _n=0 ;; esac
    echo "$_n"
}

# FILE PATTERN N PID [TENTHS]: waits until FILE holds N lines that match,
# while PID runs, at most TENTHS tenths of a second (default 1200); prints
# the count it ended with.
wait_lines() {
    _i=0
    while [ "$(count_lines "$1" "$2")" -lt "$3" ] && [ "$_i" -lt "${5:-1200}" ] && kill -0 "$4" 2>/dev/null; do
        sleep 0.1
        _i=$((_i + 1))
    done
    count_lines "$1" "$2"
}
