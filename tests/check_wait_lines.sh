#!/usr/bin/env bash
# tools/wait-lines.sh, which .ci/lgpio-nodev waits with: a wait for a file
# that its writer has not made yet goes on until the lines are there; one
# whose writer ends stops; a count is a number for a missing file.
# Usage: check_wait_lines.sh REPOSITORY
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=check_common.sh
. "$(dirname "$0")/check_common.sh"
# shellcheck source=../tools/wait-lines.sh
. "$1/tools/wait-lines.sh"

[ "$(count_lines "$tmp/none" '^speed:')" = 0 ] || fail "a missing file does not count 0"

# The writer makes its file only when told (the go file), so the wait must
# still be on when it is told; it runs on until the done file.
sh -c 'while [ ! -e "$1/go" ]; do sleep 0.05; done; printf "speed:1\nspeed:2\nspeed:3\n" >"$1/console"
    while [ ! -e "$1/done" ]; do sleep 0.05; done' writer "$tmp" &
writer=$!
wait_lines "$tmp/console" '^speed:' 3 "$writer" >"$tmp/count" &
waiter=$!
sleep 0.5
kill -0 "$waiter" 2>/dev/null || fail "the wait ended before its file was made (it printed '$(cat "$tmp/count")')"
: >"$tmp/go"
wait "$waiter"
[ "$(cat "$tmp/count")" = 3 ] || fail "the wait ended at '$(cat "$tmp/count")' lines, not 3"
: >"$tmp/done"
wait "$writer"

# A writer that ends before its lines ends the wait, with what it left.
sh -c 'echo speed:1 >"$1/short"' writer "$tmp" &
writer=$!
wait "$writer"
[ "$(wait_lines "$tmp/short" '^speed:' 3 "$writer" 50)" = 1 ] || fail "the wait for an ended writer did not end with its 1 line"

[ "$failed" = 0 ] && echo "wait-lines: waits for the file and its lines, ends with its writer, counts a missing file as 0"
exit "$failed"
