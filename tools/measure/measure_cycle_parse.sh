#!/usr/bin/env bash
# tools/measure-cycle's report from small made-up runs of 2 and 4 cycles,
# so that its sums are known: which code is the program's own, what the lg*
# calls cost, allocations through a linkage stub, system calls, the
# targets of tools/measure/targets.txt and the exit status of --check.
# Usage: measure_cycle_parse.sh SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/../../tests/check_common.sh"
src=$1

# A callgrind profile of N cycles under the root /src; the program allocates
# ALLOC times through a stub, the sim once at start-up and the interface
# query 5 times a cycle; the panel's settings add EXTRA a cycle to main. A
# file beside the root (/src-old) is not the program's own.
profile() {  # N ALLOC [EXTRA]
    local n=$1 alloc=$2 extra=${3:-0}
    cat <<EOF
positions: line
events: Ir
totals: $(((1000 + extra) * n))
fl=(1) /src/app/main.cpp
fn=(1) main
3 $(((50 + extra) * n))
cfn=(2) lgI2cWriteI2CBlockData
calls=$((10 * n)) 0
3 $((150 * n))
fl=(2) /src/oled/oled_087.cpp
fn=(3) Oled_refresh
4 $((25 * n))
fl=(3) /src/sim/lgpio_sim.cpp
fn=(2)
5 $((130 * n))
cfn=(4) malloc
calls=1 0
5 20
fl=(4) ???
fn=(5) 0x0000000000001234
0 5
cfn=(4)
calls=$alloc 0
0 30
fl=(1)
fn=(6) Get_IP
6 $((20 * n))
cfn=(5)
calls=$alloc 0
6 35
fl=(5) /src-old/app/main.cpp
fn=(7) old_main
7 $((300 * n))
fl=(4)
fn=(8) __netlink_request
0 9
cfn=(4)
calls=$((5 * n)) 0
0 70
EOF
}

syscalls() {  # N
    local n=$1
    cat <<EOF
% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 50.00    0.000010           1 $((n + 3))           read
 30.00    0.000006           1 $((5 * n))         2 write
 10.00    0.000002           1 $n           ioctl
 10.00    0.000002           1         4           mmap
------ ----------- ----------- --------- --------- ----------------
100.00    0.000020           1 $((7 * n + 7))         2 total
EOF
}

report() {  # DIR TARGETS CHECK
    awk -v root=/src -v work="$1" -v targets="$2" -v short=2 -v long=4 -v rss_cycles=10 \
        -v check="$3" -f "$src/tools/measure/measure_cycle_parse.awk"
}

make_runs() {  # DIR ALLOC_SHORT ALLOC_LONG [SETTINGS_EXTRA]
    mkdir -p "$1"
    profile 2 "$2" >"$1/cg.2"
    profile 4 "$3" >"$1/cg.4"
    profile 2 "$2" "${4:-100}" >"$1/cs.2"
    profile 4 "$3" "${4:-100}" >"$1/cs.4"
    syscalls 2 >"$1/st.2"
    syscalls 4 >"$1/st.4"
    echo "3000 0.10 0.20" >"$1/rss"
}

# Within every target: the stub's allocations are start-up only.
make_runs "$tmp/within" 1 1
cat >"$tmp/within.want" <<'EOF'
instructions per cycle (callgrind)
  program's own code (app, oled, board)                 95  target <= 4500  ok
  C library, called by the program                     755
  whole process without the simulated board            850  target <= 22000  ok
  simulated board (inside the lg* calls)               150  not a target
  everything                                          1000

with rotation, shift, dark hours and contrast set (instructions per cycle)
  program's own code (app, oled, board)                195
  whole process without the simulated board            950
  added to the whole process by the settings           100  target <= 500  ok

heap allocations per cycle (callgrind: calls of the allocator, by caller)
  from __netlink_request                                 5  inside getifaddrs
  total                                                  5
  outside the interface query                            0  target 0  ok

system calls per cycle (strace -c; the sleep scaled down makes the same one call)
  read                                                   1
  write                                                  5
  ioctl                                                  1
  total                                                  7  target <= 20  ok

peak resident memory, 10 cycles (GNU time)
  maximum resident set size, KiB                      3000  target <= 4096  ok
  CPU time per cycle, user + system, us            30000.0  not deterministic
EOF
report "$tmp/within" "$src/tools/measure/targets.txt" 1 >"$tmp/within.out"
status=$?
[ $status -eq 0 ] || fail "within the targets, --check gave $status"
diff -u "$tmp/within.want" "$tmp/within.out" || fail "the report within the targets differs"

# A program of another tree counts none of its code as this tree's: refused,
# naming the tree it comes from.
report_root() {  # ROOT DIR
    awk -v root="$1" -v work="$2" -v targets="$src/tools/measure/targets.txt" -v short=2 -v long=4 \
        -v rss_cycles=10 -v check=1 -f "$src/tools/measure/measure_cycle_parse.awk"
}
report_root /elsewhere "$tmp/within" >"$tmp/other.out" 2>"$tmp/other.err"
status=$?
[ $status -eq 2 ] || fail "a program of another tree gave $status, not 2"
grep -qx 'measure-cycle: the program was built from /src, not from /elsewhere: .*' "$tmp/other.err" ||
    fail "a program of another tree: '$(cat "$tmp/other.err")'"

# One allocation a cycle, through the stub, is the program's and over.
make_runs "$tmp/over" 2 4
report "$tmp/over" "$src/tools/measure/targets.txt" 1 >"$tmp/over.out"
status=$?
[ $status -eq 1 ] || fail "over a target, --check gave $status, not 1"
grep -qx '  from Get_IP                                            1' "$tmp/over.out" ||
    fail "the stub's allocations are not Get_IP's"
grep -qx '  outside the interface query                            1  target 0  OVER' \
    "$tmp/over.out" || fail "no OVER for the allocation"
report "$tmp/over" "$src/tools/measure/targets.txt" 0 >/dev/null
status=$?
[ $status -eq 0 ] || fail "over a target without --check gave $status, not 0"

# Settings that add more than their target are over, though the default
# cycle is within.
make_runs "$tmp/settings" 1 1 501
report "$tmp/settings" "$src/tools/measure/targets.txt" 1 >"$tmp/settings.out"
status=$?
[ $status -eq 1 ] || fail "settings over their target, --check gave $status, not 1"
grep -qx '  added to the whole process by the settings           501  target <= 500  OVER' \
    "$tmp/settings.out" || fail "no OVER for the settings"

# A table that does not give each figure exactly one whole-number target
# with its reason stops the report.
table() {  # NAME: tools/measure/targets.txt with sed's change
    sed "$2" "$src/tools/measure/targets.txt" >"$tmp/$1.txt"
}
table missing '/^syscalls /d'
# shellcheck disable=SC2016 # sed's $, the last line
table twice '$a syscalls 30 a second line'
# shellcheck disable=SC2016 # sed's $, the last line
table unknown '$a sycalls 30 misspelt'
table number 's/^syscalls  *20 /syscalls 2x /'
table no_reason 's/^\(syscalls  *20\) .*/\1/'
for name in missing twice unknown number no_reason; do
    report "$tmp/within" "$tmp/$name.txt" 0 >"$tmp/$name.out" 2>"$tmp/$name.err"
    status=$?
    [ $status -eq 2 ] || fail "table $name: status $status, not 2"
    grep -q "^measure-cycle: $tmp/$name.txt: " "$tmp/$name.err" ||
        fail "table $name: no message naming the table: $(cat "$tmp/$name.err")"
    [ -s "$tmp/$name.out" ] && fail "table $name: a report was printed"
done
report "$tmp/within" "$tmp/absent.txt" 0 >/dev/null 2>&1
[ $? -eq 2 ] || fail "an absent table did not give 2"

[ $failed -eq 0 ] && echo "measure-cycle report: ok"
exit $failed
