#!/usr/bin/env bash
# tools/bill's tables from made-up guest runs, whose figures are known: each
# row's windows added up, CPU as ratios to each board's default row, a PWM
# thread that is not there, the bus's figures as they stand, the section it
# writes, and a run that left no bill.
# Usage: check_bill.sh SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
src=$1

mkdir -p "$tmp/pi/out" "$tmp/pi4/out" "$tmp/none"
# Two windows a row, 10 s each (CPU in ns), of which the figures are the
# sums: 20.0, 12.0 and 5.0 ms/s for the Pi 3's default.
cat >"$tmp/pi/out/bill-options.txt" <<'RUN'
board bcm2835, package 1.0.0+9.gabc1234, 10 s a window, 2 rounds
default 150000000 120000000 50000000 5240 151960 10 10
rotation+shift 210000000 126000000 50000000 5240 151960 10 10
compact 40000000 114000000 25000000 100 2560 10 10
default 250000000 120000000 50000000 5240 151960 10 10
rotation+shift 210000000 126000000 50000000 5240 151960 10 10
compact 40000000 114000000 25000000 100 2560 10 10
RUN
cat >"$tmp/pi4/out/bill-options.txt" <<'RUN'
board bcm2711, package 1.0.0+9.gabc1234, 10 s a window, 2 rounds
default 300000000 150000000 40000000 5240 151960 10 10
kernel-pwm 270000000 0 40000000 5240 151960 10 10
default 300000000 150000000 40000000 5240 151960 10 10
kernel-pwm 270000000 0 40000000 5240 151960 10 10
RUN
# The day of each run is the host's: its console log's.
touch -d 2027-01-04T12:00Z "$tmp/pi/serial.log" "$tmp/pi4/out/bill-options.txt"
cat >"$tmp/want" <<'WANT'
emulated Raspberry Pi 3 (.ci/pi) on 2027-01-04, package 1.0.0+9.gabc1234, 10 s a window, 2 rounds:

| option | main loop | lgpio's PWM thread | journald | I2C transactions a second | bus time a cycle at 100 kHz |
|---|---|---|---|---|---|
| default | 1 (20.0 ms/s) | 1 (12.0 ms/s) | 1 (5.0 ms/s) | 524.0 | 152.0 ms |
| rotation+shift | 1.05 | 1.05 | 1.00 | 524.0 | 152.0 ms |
| compact | 0.20 | 0.95 | 0.50 | 10.0 | 2.6 ms |

emulated Raspberry Pi 4 (.ci/pi4) on 2027-01-04, package 1.0.0+9.gabc1234, 10 s a window, 2 rounds:

| option | main loop | lgpio's PWM thread | journald | I2C transactions a second | bus time a cycle at 100 kHz |
|---|---|---|---|---|---|
| default | 1 (30.0 ms/s) | 1 (15.0 ms/s) | 1 (4.0 ms/s) | 524.0 | 152.0 ms |
| kernel-pwm | 0.90 | none | 1.00 | 524.0 | 152.0 ms |
WANT
printf 'before\n<!-- figures: bill begin -->\nold\n<!-- figures: bill end -->\nafter\n' >"$tmp/figures.md"
"$src/tools/bill" --figures "$tmp/figures.md" "$tmp/pi" "$tmp/pi4" >"$tmp/got"
status=$?
[ $status -eq 0 ] || fail "two boards' bills gave status $status"
diff -u "$tmp/want" "$tmp/got" || fail "the tables differ"
sed -n '/begin -->$/,/end -->$/p' "$tmp/figures.md" | sed '1,3d; $d' >"$tmp/section"
diff -u "$tmp/want" "$tmp/section" || fail "the section written differs from the tables"
# shellcheck disable=SC2016 # Markdown's backquotes
grep -q '^Written on .* by `tools/bill`' "$tmp/figures.md" || fail "the section does not say what wrote it"
[ "$(head -n 1 "$tmp/figures.md")$(tail -n 1 "$tmp/figures.md")" = beforeafter ] ||
    fail "the file around the section changed"

"$src/tools/bill" "$tmp/pi" "$tmp/none" >/dev/null 2>"$tmp/err"
status=$?
[ $status -eq 1 ] || fail "a run without a bill gave status $status, not 1"
grep -q "$tmp/none/out/bill-options.txt is missing" "$tmp/err" || fail "no line naming the missing bill: $(cat "$tmp/err")"

[ $failed -eq 0 ] && echo "bill tables: ok"
exit $failed
