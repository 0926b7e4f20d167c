#!/usr/bin/env bash
# ofm-view on a terminal (script(1) gives it one) with a picture left from
# an earlier run: a program that stops at a bad setting draws nothing, and
# the view must not name the old picture as its last; a run that draws
# names the new one.
# Usage: check_view.sh VIEW PROGRAM
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
view=$1
program=$2
need script bsdutils

last_line() { # the view's closing line, after it gives the terminal back
    tr '\r' '\n' <"$1" | grep -ao 'ofm-view: [^[:cntrl:]]*' | tail -n 1
}
echo "an earlier run's picture" >"$tmp/panel.png"
OFM_SIM_CYCLES=1x script -qec "'$view' --png '$tmp/panel.png' --text '$tmp/panel.txt' '$program'" \
    /dev/null </dev/null >"$tmp/bad.out" 2>&1
got=$(last_line "$tmp/bad.out")
[ "$got" = "ofm-view: the program ended with status 2 before its first frame; no picture was drawn" ] ||
    fail "after a bad setting: '$got'"
[ ! -e "$tmp/panel.png" ] || fail "the earlier run's picture is still there, as if it were this run's"

OFM_SIM_SLEEP=instant OFM_SIM_CYCLES=2 script -qec \
    "'$view' --png '$tmp/panel.png' --text '$tmp/panel.txt' '$program'" /dev/null </dev/null >"$tmp/ok.out" 2>&1
got=$(last_line "$tmp/ok.out")
# The count is of the pictures the view saw: on a loaded machine two of the
# three frames can land between two of its looks.
[[ "$got" =~ ^"ofm-view: the program ended with status 0 after "[123]" frames; the last picture is in $tmp/panel.png and $tmp/panel.txt"$ ]] ||
    fail "after a run: '$got'"
head -c 8 "$tmp/panel.png" | od -An -c | grep -q 'P   N   G' || fail "no new picture in $tmp/panel.png"

# A file whose panel is at 0x3D: the simulated panel answers there, and
# the file's fault, on standard error, is printed whole when the view ends.
printf '[panel]\naddress = 0x3D\n[fan]\npin = 99\n' >"$tmp/3d.conf"
OFM_SIM_SLEEP=instant OFM_SIM_CYCLES=2 script -qec \
    "'$view' --png '$tmp/panel.png' --text '$tmp/panel.txt' '$program' --config '$tmp/3d.conf'" \
    /dev/null </dev/null >"$tmp/3d.out" 2>&1
got=$(last_line "$tmp/3d.out")
[[ "$got" =~ ^"ofm-view: the program ended with status 0 after "[123]" frames" ]] ||
    fail "with address = 0x3D: '$got'"
fault="oled-fan-monitor: $tmp/3d.conf:4: [fan] pin: not a GPIO pin (0 to 53); the default is used: pin = 18"
tr -d '\r' <"$tmp/3d.out" | sed -n '/^on its standard error:$/,$p' | grep -qxF "  $fault" ||
    fail "the fault line is not printed whole at the end, with the program's standard error"

[ "$failed" = 0 ] && echo "view: no stale picture named; the new one named after a run; the file's panel address and faults followed"
exit "$failed"
