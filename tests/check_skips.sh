#!/usr/bin/env bash
# A program test where its namespaces cannot be made the first way: as root
# without CAP_NET_ADMIN (a container) it falls back to a user namespace and
# runs; where none can be made it skips naming the step that failed, and
# under CI=true it fails; tools/skipped-tests counts such skips with their
# reasons, so that tools/test never passes silently without them. The
# demo's world falls back and names its failing steps alike.
# Usage: check_skips.sh CTEST TEST_PROGRAM REPOSITORY
set -uo pipefail
. "$(dirname "$0")/check_common.sh"

ctest=$1
program=$2
repo=$3
one=Program.FanCurveBoundaries
cd "$tmp" || exit 1

userns=0
unshare --user --map-root-user true 2>/dev/null && userns=1

# Root without CAP_NET_ADMIN, with user namespaces allowed.
no_net_admin() {
    local drop=(setpriv --bounding-set -net_admin --inh-caps -net_admin --)
    if [ "$(id -u)" -eq 0 ]; then
        "${drop[@]}" "$@"
    else
        unshare --user --map-root-user "${drop[@]}" "$@"
    fi
}
# No mount or network namespace can be made at all: a user namespace of
# our own that allows no further ones, else (root, where user namespaces
# cannot be made, e.g. a chroot) without CAP_SYS_ADMIN.
no_namespaces() {
    if [ $userns = 1 ]; then
        unshare --user --map-root-user sh -c \
            'echo 0 >/proc/sys/user/max_net_namespaces && echo 0 >/proc/sys/user/max_user_namespaces && exec "$@"' \
            no-namespaces "$@"
    else
        setpriv --bounding-set -sys_admin --inh-caps -sys_admin -- "$@"
    fi
}
if [ $userns = 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "no user namespace can be made here, and this is not root: the program tests cannot run"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi

# The test as it stands, with every capability this run has: a plain
# failure (a wrong curve) is the test's own and must not be taken for a
# missing capability's.
out=$(env -u CI "$program" --gtest_filter=$one 2>&1)
status=$?
if [ $status -ne 0 ] && ! grep -q "^\[  SKIPPED \] $one" <<<"$out"; then
    echo "$out"
    echo "FAIL: $one fails by itself (status $status), not for want of a capability; the runs without namespaces were not judged"
    exit 1
fi

if [ $userns = 1 ]; then
    out=$(no_net_admin env -u CI "$program" --gtest_filter=$one 2>&1)
    status=$?
    if [ $status -ne 0 ] || ! grep -q "^\[       OK \] $one" <<<"$out" || grep -q SKIPPED <<<"$out"; then
        echo "$out"
        fail "without CAP_NET_ADMIN the test did not run through a user namespace (status $status)"
    fi
else
    echo "note: no user namespace here, so the fallback to one is not checked"
fi

out=$(no_namespaces env -u CI "$program" --gtest_filter=$one 2>&1)
status=$?
if [ $status -ne 0 ] || ! grep -q "^\[  SKIPPED \] $one" <<<"$out" ||
    ! grep -q "cannot create mount and network namespaces" <<<"$out"; then
    echo "$out"
    fail "without namespaces the test did not skip naming the step (status $status)"
fi

out=$(no_namespaces env CI=true "$program" --gtest_filter=$one 2>&1)
status=$?
if [ $status -eq 0 ] || ! grep -q "^\[  FAILED  \] $one" <<<"$out" ||
    ! grep -q "CI=true: a program test that cannot run fails" <<<"$out"; then
    echo "$out"
    fail "without namespaces under CI=true the test did not fail (status $status)"
fi

# The demo's world (tools/world.sh) the same way: made through a user
# namespace without CAP_NET_ADMIN, else 77 with each way's failing step.
world=$repo/tools/world.sh
if [ $userns = 1 ]; then
    out=$(no_net_admin "$world" sh -c 'ip -br addr show eth0' 2>&1)
    grep -q '192.168.1.20/24' <<<"$out" ||
        fail "world.sh without CAP_NET_ADMIN: no eth0 with its address: $out"
fi
out=$(no_namespaces "$world" true 2>&1)
status=$?
if [ $status -ne 77 ] || ! grep -q '^world.sh:   through a user namespace: .*unshare failed' <<<"$out"; then
    echo "$out"
    fail "world.sh without namespaces: status $status, and no failing step named for the user namespace"
fi

# The count and the reasons from a real ctest run: a program test and a
# script that skip, and one that runs.
mkdir suite
cat >suite/CTestTestfile.cmake <<EOF
add_test(program_one "$program" "--gtest_filter=$one")
set_tests_properties(program_one PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(script_one sh -c "echo starting; echo 'frob not found (package frob)'; exit 77")
set_tests_properties(script_one PROPERTIES SKIP_RETURN_CODE 77)
add_test(runs true)
add_test(fails_1 sh -c "echo 'Expected: 50'; exit 1")
add_test(fails_2 false)
add_test(fails_3 false)
add_test(fails_4 false)
EOF
no_namespaces env -u CI "$ctest" --test-dir suite --output-junit "$tmp/all.xml" >ctest.log 2>&1
summary=$("$repo/tools/skipped-tests" tools/test "$tmp/all.xml")
echo "$summary"
expect_line() { # pattern what
    grep -q -- "$1" <<<"$summary" || fail "tools/skipped-tests: no line for $2"
}
expect_line "^tools/test: 1 did not run (program_one): .*cannot create mount and network namespaces" \
    "the program test and its reason"
expect_line "^tools/test: 1 did not run (script_one): frob not found (package frob)$" \
    "the script and its last line"
expect_line "^tools/test: 2 of 7 tests did not run, for the 2 reasons above$" "the skips' count"
# The failures last, where a reader looks, apart from the skips.
[ "$(tail -n 1 <<<"$summary")" = "tools/test: 4 of 7 tests failed: fails_1, fails_2, fails_3 and 1 more" ] ||
    fail "tools/skipped-tests: the last line does not name the failures: '$(tail -n 1 <<<"$summary")'"
"$ctest" --test-dir suite -R '^runs$' --output-junit "$tmp/ran.xml" >>ctest.log 2>&1
summary=$("$repo/tools/skipped-tests" tools/test "$tmp/ran.xml")
[ "$summary" = "tools/test: all 1 tests ran" ] || fail "tools/skipped-tests with nothing skipped: '$summary'"
"$ctest" --test-dir suite -R '^(runs|fails_1)$' --output-junit "$tmp/failed.xml" >>ctest.log 2>&1
summary=$("$repo/tools/skipped-tests" tools/test "$tmp/failed.xml")
[ "$summary" = "tools/test: 1 of 2 tests failed: fails_1" ] ||
    fail "tools/skipped-tests with a failure and nothing skipped: '$summary'"

[ "$failed" = 0 ] && echo "skips: the fallback, the skip, the failure under CI=true and the count"
exit "$failed"
