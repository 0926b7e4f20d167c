#!/usr/bin/env bash
# The Debian package as debhelper built it (tests/deb_build.sh): lintian,
# the program's hardening, the files it installs, its control fields and
# changelogs, and its life cycle in a root of dpkg's own, on a plain Debian
# root and on one laid out as Raspberry Pi OS is.
# Usage: check_deb.sh WORK_DIR VERSION_FILE ARCHITECTURE
# WORK_DIR: where deb_build.sh left the package (WORK_DIR/src); VERSION_FILE:
# the version the build carries, as its configure wrote it.
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
src=$(cd "$(dirname "$0")/.." && pwd)

debs=("$1"/src/oled-fan-monitor_*.deb)
# A build of the packaging checks' own that did not happen (no lgpio) is a skip.
[ -f "${debs[0]}" ] || { echo "no package in $1/src to check"; exit 77; }
[ "${#debs[@]}" = 1 ] || { echo "FAIL: expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
version=$(cat "$2")-1 || { echo "no version file $2"; exit 1; }
arch=$3
echo "package: $(basename "$deb")"

need dpkg-deb dpkg
need lintian lintian
need hardening-check devscripts
need file file
need systemd-sysusers systemd

# lintian at its default level fails on an error or a warning; the
# pedantic and informational tags are shown, for the record.
lintian --allow-root --fail-on error,warning --pedantic --display-info "$deb" >"$tmp/lintian.log" 2>&1 ||
    fail "lintian: $(grep -E '^[EW]: ' "$tmp/lintian.log" | paste -sd '|')"
sed 's/^/lintian: /' "$tmp/lintian.log"

mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
# Debian's build flags (check_common.sh's hardened).
hardened "$tmp/x/usr/bin/oled-fan-monitor" ||
    fail "the program lacks some of Debian's hardening"

# The program, its settings, the unit, the udev rule for the bus, the two
# journal drop-ins, the groups, the device rules' script, the manual pages,
# the changelogs and the copyright file, besides directories; the systemd
# and udev files under /lib or /usr/lib.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sed 's| \./usr/lib/| ./lib/|' | sort -k 3)
echo "files:"
echo "$files"
want="-rw-r--r-- root/root ./etc/oled-fan-monitor.conf
-rw-r--r-- root/root ./lib/systemd/journald@oled-fan-monitor.conf.d/oled-fan-monitor.conf
-rw-r--r-- root/root ./lib/systemd/system/oled-fan-monitor.service
-rw-r--r-- root/root ./lib/systemd/system/systemd-journald@oled-fan-monitor.service.d/oled-fan-monitor.conf
-rw-r--r-- root/root ./lib/sysusers.d/oled-fan-monitor.conf
-rw-r--r-- root/root ./lib/udev/rules.d/60-oled-fan-monitor.rules
-rwxr-xr-x root/root ./usr/bin/oled-fan-monitor
-rwxr-xr-x root/root ./usr/libexec/oled-fan-monitor/device-rules
-rw-r--r-- root/root ./usr/share/doc/oled-fan-monitor/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/oled-fan-monitor/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/oled-fan-monitor/copyright
-rw-r--r-- root/root ./usr/share/man/man5/oled-fan-monitor.conf.5.gz
-rw-r--r-- root/root ./usr/share/man/man8/oled-fan-monitor.8.gz"
[ "$files" = "$want" ] ||
    fail "the package should hold these files, with these modes, owned by root, and nothing else: $(diff <(echo "$want") <(echo "$files") | grep '^[<>]' | paste -sd '|')"

field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb"
[ "$(field Package)" = oled-fan-monitor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
depends=$(field Depends)
for dep in libc6 liblgpio1 systemd; do
    echo "$depends" | grep -Eq "(^|, )$dep( |,|$)" || fail "Depends '$depends' lacks $dep"
done

# The program inside is built for the architecture the package claims.
case "$arch" in
amd64) machine='x86-64' ;;
arm64) machine='aarch64' ;;
armhf) machine='ARM, EABI5' ;;
*) machine='' ;;
esac
kind=$(file -b "$tmp/x/usr/bin/oled-fan-monitor")
[ -z "$machine" ] || [[ "$kind" == *"$machine"* ]] || fail "program is '$kind', not $arch"

# The copyright file in Debian's machine-readable form: every licence a
# Files paragraph names given in full by a paragraph of its own.
copyright=$tmp/x/usr/share/doc/oled-fan-monitor/copyright
cmp -s "$copyright" "$src/debian/copyright" || fail "the copyright file is not debian/copyright"
used=$(awk '/^Files:/ { f = 1 } /^$/ { f = 0 } f && /^License:/ { print $2 }' "$copyright" | sort -u)
given=$(awk -v RS= '/^License: [^\n]*\n / { split($0, l, "\n"); sub(/^License: /, "", l[1]); print l[1] }' "$copyright" | sort -u)
[ -n "$used" ] || fail "copyright: no Files paragraph names a licence"
for l in $used; do
    grep -qx "$l" <<<"$given" || fail "copyright: licence $l is named but its text is not given"
done
# CHANGELOG.md whole, and Debian's changelog made from it, with this
# build's own entry on top.
gzip -dc "$tmp/x/usr/share/doc/oled-fan-monitor/changelog.gz" | cmp -s - "$src/CHANGELOG.md" ||
    fail "changelog.gz is not CHANGELOG.md compressed"
gzip -dc "$tmp/x/usr/share/doc/oled-fan-monitor/changelog.Debian.gz" >"$tmp/changelog.Debian"
top=$(sed -n '1s/^oled-fan-monitor (\([^)]*\)).*/\1/p' "$tmp/changelog.Debian")
[ "$top" = "$version" ] || fail "changelog.Debian.gz starts at '$top', not the package's $version"
tail -n +2 "$tmp/changelog.Debian" | grep -q '^oled-fan-monitor (.*-1) unstable' ||
    [ "$top" = "$(sed -n '1s/^oled-fan-monitor (\([^)]*\)).*/\1/p' "$src/debian/changelog")" ] ||
    fail "changelog.Debian.gz holds no release's entry below the build's"
unit=$(find "$tmp/x" -name oled-fan-monitor.service)
grep -qx 'ExecStart=/usr/bin/oled-fan-monitor' "$unit" || fail "the unit does not start /usr/bin/oled-fan-monitor"
grep -q '^Documentation=man:oled-fan-monitor(8)' "$unit" || fail "the unit's Documentation= does not name oled-fan-monitor(8)"
dpkg-deb -e "$deb" "$tmp/control"
[ "$(cat "$tmp/control/conffiles" 2>/dev/null)" = /etc/oled-fan-monitor.conf ] ||
    fail "conffiles should list /etc/oled-fan-monitor.conf alone"
cmp -s "$tmp/x/etc/oled-fan-monitor.conf" "$src/packaging/oled-fan-monitor.conf" ||
    fail "the packaged settings are not packaging/oled-fan-monitor.conf"

# The life cycle in roots of dpkg's own (its scripts run there through
# DPKG_ROOT, as they would in an image being built): a plain Debian root,
# which gets the groups and the device rules, and one laid out as Raspberry
# Pi OS is, whose own rules and groups stay alone. The settings are edited,
# then a copy with a later version goes over the package, with no terminal
# to ask on; remove takes the device rules, purge the settings.
later=$tmp/later.deb
dpkg-deb -R "$deb" "$tmp/later"
sed -i "s/^Version: .*/Version: $version+1/" "$tmp/later/DEBIAN/control"
dpkg-deb --root-owner-group -b "$tmp/later" "$later" >/dev/null
edited='[fan]
pin = 23
hysteresis = 2'
life_cycle() { # LAYOUT(debian|rpios)
    local r=$tmp/root-$1 got want
    mkdir -p "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/triggers" "$r/etc"
    : >"$r/var/lib/dpkg/status"
    : >"$r/var/lib/dpkg/available"
    printf 'root:x:0:\n' >"$r/etc/group"
    if [ "$1" = rpios ]; then
        printf 'gpio:x:997:pi\ni2c:x:998:pi\n' >>"$r/etc/group"
        mkdir -p "$r/usr/lib/udev/rules.d"
        printf '%s\n' 'SUBSYSTEM=="i2c-dev", GROUP="i2c", MODE="0660"' 'SUBSYSTEM=="gpio", GROUP="gpio", MODE="0660"' \
            >"$r/usr/lib/udev/rules.d/99-com.rules"
    fi
    cp "$r/etc/group" "$tmp/group-before"
    in_root() {
        dpkg --root="$r" --log=/dev/null --force-script-chrootless --force-depends \
            --force-not-root --force-bad-path --force-architecture "$@" </dev/null >>"$tmp/dpkg-$1.log" 2>&1
    }
    in_root -i "$deb" || { cat "$tmp/dpkg--i.log"; fail "$1: dpkg could not install the package into a root of its own"; return; }
    cmp -s "$r/etc/oled-fan-monitor.conf" "$tmp/x/etc/oled-fan-monitor.conf" ||
        fail "$1: the first install did not put the packaged settings in /etc"
    # The service's dynamic user reads it as one of the others.
    got=$(stat -c %a "$r/etc/oled-fan-monitor.conf")
    [ "$got" = 644 ] || fail "$1: the installed /etc/oled-fan-monitor.conf has mode $got, not 644"
    [ "$(id -u)" != 0 ] || [ "$(stat -c %u:%g "$r/etc/oled-fan-monitor.conf")" = 0:0 ] ||
        fail "$1: the installed /etc/oled-fan-monitor.conf is not owned by root"
    got=$(find "$r/etc/udev/rules.d" -name '*.rules' -printf '%f\n' 2>/dev/null | sort | paste -sd ' ')
    for g in gpio i2c; do
        grep -c "^$g:" "$r/etc/group"
    done >"$tmp/groups"
    if [ "$1" = debian ]; then
        want="60-oled-fan-monitor-gpio.rules 60-oled-fan-monitor-i2c.rules"
        [ "$got" = "$want" ] || fail "$1: device rules '$got', expected $want"
        grep -q 'KERNEL=="gpiochip\[0-9\]\*", GROUP="gpio"' "$r/etc/udev/rules.d/60-oled-fan-monitor-gpio.rules" 2>/dev/null ||
            fail "$1: the gpio rule does not give the GPIO chips to the gpio group"
        grep -q 'KERNEL=="i2c-\[0-9\]\*", GROUP="i2c"' "$r/etc/udev/rules.d/60-oled-fan-monitor-i2c.rules" 2>/dev/null ||
            fail "$1: the i2c rule does not give the buses to the i2c group"
    else
        [ -z "$got" ] || fail "$1: device rules made beside the system's own: $got"
        diff -q "$tmp/group-before" <(grep -v '^root:' "$r/etc/group" | sed '1i root:x:0:') >/dev/null ||
            fail "$1: the groups changed: $(paste -sd '|' "$r/etc/group")"
    fi
    [ "$(paste -sd ' ' "$tmp/groups")" = "1 1" ] || fail "$1: gpio and i2c groups: $(paste -sd ' ' "$tmp/groups") of each, expected one"
    printf '%s\n' "$edited" >"$r/etc/oled-fan-monitor.conf"
    in_root -i "$later" || { fail "$1: dpkg could not upgrade to $version+1"; return; }
    dpkg-query --root="$r" -W -f '${Version}' oled-fan-monitor | grep -qx "$version+1" ||
        fail "$1: the upgrade did not install $version+1"
    [ "$(cat "$r/etc/oled-fan-monitor.conf")" = "$edited" ] ||
        fail "$1: the upgrade did not keep the edited /etc/oled-fan-monitor.conf"
    in_root -r oled-fan-monitor || fail "$1: dpkg --remove failed"
    [ -z "$(find "$r/etc/udev/rules.d" -name '*oled-fan-monitor*' 2>/dev/null)" ] || fail "$1: remove left the device rules"
    [ -z "$(find "$r/usr/lib/udev/rules.d" -name '99-com.rules' -newer "$tmp/group-before" 2>/dev/null)" ] ||
        fail "$1: the system's own rules were changed"
    mkdir -p "$r/var/log/journal/0123.oled-fan-monitor" "$r/run/log/journal/0123.oled-fan-monitor"
    in_root --purge oled-fan-monitor || fail "$1: dpkg --purge failed"
    [ ! -e "$r/etc/oled-fan-monitor.conf" ] || fail "$1: purge left /etc/oled-fan-monitor.conf"
    [ -z "$(find "$r/var/log/journal" "$r/run/log/journal" -name '*.oled-fan-monitor')" ] ||
        fail "$1: purge left the namespace's journal directories"
}
life_cycle debian
life_cycle rpios

[ "$failed" = 0 ] && echo "package $(basename "$deb"): lintian clean, hardened, life cycle on plain Debian and Raspberry Pi OS roots"
exit "$failed"
