#!/usr/bin/env bash
# tools/mutate's reading of ctest's list of failed tests: the killers it
# names, from the closing list as CTest 3.25 (Debian 12) prints it and as
# CTest 3.31 (Debian 13; as 3.31.6 prints it) does, with each test's labels
# after its status, a parameterized case by its full name; and the table it
# prints and writes from a kept run.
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

# The table of a kept run: a fault listed as equivalent but caught keeps the
# note after its killers are cut to three; the summary counts it apart.
cat >"$tmp/list" <<'EOF'
one    app/a.cpp  s/a/b/
two    app/a.cpp  s/b/c/
three  app/a.cpp  s/c/d/
four   app/a.cpp  s/d/e/
equivalent two: nothing can show it
equivalent three: said to be unseen
EOF
mkdir -p "$tmp/run/results"
printf 'killed\tA.x B.y C.z D.w E.v\n' >"$tmp/run/results/one"
printf 'missed\t\n' >"$tmp/run/results/two"
printf 'killed\tA.x B.y C.z D.w\n' >"$tmp/run/results/three"
printf 'missed\t\n' >"$tmp/run/results/four"
echo "Run on 2027-01-01 at commit 1234567, 4 faults, 2 cores, 1 workers of ctest -j 2:" >"$tmp/run/when"
echo "9 s" >"$tmp/run/run"
printf '%s\n' '# Figures' '<!-- figures: mutations begin -->' 'old table' \
    '<!-- figures: mutations end -->' 'after' >"$tmp/figures.md"
got=$("$repo/tools/mutate" -l "$tmp/list" -t "$tmp/figures.md" -r "$tmp/run")
status=$?
table="FAULT                              RESULT      CAUGHT BY
one                                killed      A.x B.y C.z (+2 more)
two                                equivalent  nothing can show it
three                              killed      A.x B.y C.z (+1 more) (listed as equivalent: it is not)
four                               missed      

killed 2 of 3 faults that can be seen (67%); 1 equivalent (1 more listed as equivalent but caught), 0 errors; 9 s"
[ "$status" = 1 ] || fail "mutate -r with a missed fault: status $status, not 1"
[ "$got" = "$table" ] || fail "mutate -r printed
$got
expected
$table"
want="# Figures
<!-- figures: mutations begin -->
Run on 2027-01-01 at commit 1234567, 4 faults, 2 cores, 1 workers of ctest -j 2:

\`\`\`
$table
\`\`\`
<!-- figures: mutations end -->
after"
[ "$(cat "$tmp/figures.md")" = "$want" ] || fail "mutate -t wrote
$(cat "$tmp/figures.md")
expected
$want"

# A file without the section, or with its first line twice, is left as it
# was, and the run says so.
for doc in 'no section' $'<!-- figures: mutations begin -->\n<!-- figures: mutations begin -->\n<!-- figures: mutations end -->'; do
    printf '%s\n' "$doc" >"$tmp/other.md"
    "$repo/tools/mutate" -l "$tmp/list" -t "$tmp/other.md" -r "$tmp/run" >/dev/null 2>"$tmp/err"
    status=$?
    [ "$status" = 2 ] || fail "mutate -t into '$doc': status $status, not 2"
    [ "$(cat "$tmp/other.md")" = "$doc" ] || fail "mutate -t changed '$doc'"
    grep -q "has no single section 'mutations'" "$tmp/err" || fail "mutate -t did not name the section: $(cat "$tmp/err")"
done

[ "$failed" = 0 ] && echo "mutate: the failed tests read from the lists of CTest 3.25 and 3.31; a kept run's table, also into a file's section"
exit "$failed"
