#!/usr/bin/env bash
# check_skips.sh given a program test that fails by itself (a wrong curve,
# as a mistake in the fan's table gives): it fails naming that test's own
# failure, and blames no missing capability.
# Usage: check_skips_plain_failure.sh CTEST REPOSITORY
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=check_common.sh
. "$(dirname "$0")/check_common.sh"
ctest=$1
repo=$2

cat >"$tmp/failing" <<'PROGRAM'
#!/bin/sh
echo '[ RUN      ] Program.FanCurveBoundaries'
echo 'test_program.cpp:120: Failure'
echo 'Expected equality of these values: "speed:75 %" and "speed:70 %"'
echo '[  FAILED  ] Program.FanCurveBoundaries (12 ms)'
exit 1
PROGRAM
chmod +x "$tmp/failing"
out=$(bash "$repo/tests/check_skips.sh" "$ctest" "$tmp/failing" "$repo" 2>&1)
status=$?
echo "$out"
[ "$status" = 1 ] || fail "status $status, not 1"
grep -q '^FAIL: Program.FanCurveBoundaries fails by itself' <<<"$out" || fail "no line naming the test's own failure"
! grep -qi 'CAP_NET_ADMIN\|namespace.*cannot\|without namespaces the test' <<<"$out" ||
    fail "a missing capability is blamed for a plain failure"
[ "$failed" = 0 ] && echo "skips: a plain failure is named as the test's own"
exit "$failed"
