#!/usr/bin/env bash
# The package's udev trigger at install (its postinst's `device-rules add`),
# run as a running udev would see it: in a mount namespace of its own with
# /run/udev, an /etc and rules directories of its own (a plain Debian's, so
# that both device rules are made) and a udevadm that records what it is
# asked. Every subsystem that the package's rules and the rules it made
# match must be in the trigger, or the devices already there (the bus the
# service's start waits on) keep their old group and no tag until a reboot.
# Where systemd and udev really run, the x86 guest checks the install's
# effect (tests/guest_checks.sh, apt_install).
# Usage: check_udev_trigger.sh WORK_DIR
# WORK_DIR: where deb_build.sh left the package (WORK_DIR/src).
set -uo pipefail
. "$(dirname "$0")/check_common.sh"

debs=("$1"/src/oled-fan-monitor_*.deb)
# A build of the packaging checks' own that did not happen (no lgpio) is a skip.
[ -f "${debs[0]}" ] || { echo "no package in $1/src to check"; exit 77; }
need dpkg-deb dpkg
need unshare util-linux

x=$tmp/x
dpkg-deb -x "${debs[0]}" "$x"
mkdir "$tmp/bin" "$tmp/made"
# shellcheck disable=SC2016 # expanded by the recorder, not here
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$tmp/udevadm.log" >"$tmp/bin/udevadm"
chmod +x "$tmp/bin/udevadm"
: >"$tmp/udevadm.log"
# The C library's cache, which programs run in the namespace's own /etc need.
cp /etc/ld.so.cache "$tmp/" 2>/dev/null || true

# shellcheck disable=SC2016 # expanded in the namespace
inside='set -e
mount -t tmpfs tmpfs /run
mkdir /run/udev
mount -t tmpfs tmpfs /etc
mkdir -p /etc/udev/rules.d
[ ! -f "$T/ld.so.cache" ] || cp "$T/ld.so.cache" /etc/
for d in /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    [ ! -d "$d" ] || mount -t tmpfs tmpfs "$d"
done
PATH=$T/bin:$PATH "$X/usr/libexec/oled-fan-monitor/device-rules" add
cp /etc/udev/rules.d/*.rules "$T/made/"'
ns=(unshare -m --propagation private)
[ "$(id -u)" = 0 ] || ns=(unshare -r -m --propagation private)
if ! "${ns[@]}" true 2>/dev/null; then
    skip "cannot make a mount namespace here ($(id -un)): run as root, or where user namespaces are allowed"
fi
T=$tmp X=$x "${ns[@]}" sh -c "$inside" >"$tmp/inside.log" 2>&1 ||
    { cat "$tmp/inside.log"; fail "device-rules add failed in the namespace"; }

made=$(find "$tmp/made" -name '*.rules' -printf '%f\n' | sort | paste -sd ' ')
[ "$made" = "60-oled-fan-monitor-gpio.rules 60-oled-fan-monitor-i2c.rules" ] ||
    fail "on a plain Debian the device rules made are '$made'"
echo "udevadm was asked:"
sed 's/^/  udevadm /' "$tmp/udevadm.log"
grep -qx 'control --reload' "$tmp/udevadm.log" || fail "udev is not told to read the rules again (udevadm control --reload)"
trigger=$(grep '^trigger ' "$tmp/udevadm.log" | tail -n 1)
[ -n "$trigger" ] || fail "no udevadm trigger"
[[ " $trigger " == *" --action=change "* ]] || fail "the trigger '$trigger' is not a change"
# The subsystems the rules match, each one to be in the trigger.
wanted=$(cat "$x"/lib/udev/rules.d/*.rules "$x"/usr/lib/udev/rules.d/*.rules "$tmp"/made/*.rules 2>/dev/null |
    grep -v '^[[:space:]]*#' | grep -o 'SUBSYSTEM=="[^"]*"' | sed 's/SUBSYSTEM=="\(.*\)"/\1/' | sort -u)
[ -n "$wanted" ] || fail "the package's rules match no subsystem"
for s in $wanted; do
    [[ " $trigger " == *" --subsystem-match=$s "* ]] ||
        fail "the rules match subsystem $s, which the trigger '$trigger' leaves out: its devices get the rules only at the next boot"
done

[ "$failed" = 0 ] && echo "udev trigger: the subsystems $(echo "$wanted" | paste -sd ' ') of the package's rules, after a reload"
exit "$failed"
