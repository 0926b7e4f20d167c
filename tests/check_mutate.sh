#!/usr/bin/env bash
# tools/mutate's reading of ctest's list of failed tests: the killers it
# names, from the closing list as CTest 3.25 (Debian 12) prints it and as
# CTest 3.31 (Debian 13; as 3.31.6 prints it) does, with each test's labels
# after its status; a parameterized case by its full name.
# Usage: check_mutate.sh REPOSITORY
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=check_common.sh
. "$(dirname "$0")/check_common.sh"
repo=$1

printf '%s\n' '96% tests passed, 4 tests failed out of 102' '' \
    'The following tests FAILED:' \
    $'\t 47 - Program.FanCurveBoundaries (Failed)' \
    $'\t 52 - Faults/KeepsCycling.Through/cpuinfo_a_FIFO (Failed)' \
    $'\t 64 - Faults.Soak (Failed)' \
    $'\t100 - deb_package (Timeout)' \
    'Errors while running CTest' >"$tmp/ctest-3.25.log"
printf '%s\n' '96% tests passed, 4 tests failed out of 102' '' \
    'The following tests FAILED:' \
    $'\t 47 - Program.FanCurveBoundaries (Failed)                 program' \
    $'\t 52 - Faults/KeepsCycling.Through/cpuinfo_a_FIFO (Failed) program' \
    $'\t 64 - Faults.Soak (Failed)                                program slow' \
    $'\t100 - deb_package (Timeout)                               packaging' \
    'Errors while running CTest' >"$tmp/ctest-3.31.log"
want=$'Program.FanCurveBoundaries\nFaults/KeepsCycling.Through/cpuinfo_a_FIFO\nFaults.Soak\ndeb_package'
for v in 3.25 3.31; do
    got=$("$repo/tools/mutate" -p "$tmp/ctest-$v.log")
    [ "$got" = "$want" ] || fail "CTest $v's list read as '$(echo "$got" | paste -sd '|')'"
done
[ "$failed" = 0 ] && echo "mutate: the failed tests read from the lists of CTest 3.25 and 3.31"
exit "$failed"
