#!/usr/bin/env bash
# `cpack -G DEB` from the build tree: the files the package installs, its
# control fields and its maintainer scripts.
# Usage: check_deb.sh CPACK BUILD_DIR VERSION_FILE ARCHITECTURE USES_LGPIO
# VERSION_FILE: the version the build carries, as its configure wrote it
# (for a simulated build, the package checks' own build, configured later
# than this one and so after any edit since).
set -uo pipefail
. "$(dirname "$0")/check_common.sh"

cpack=$1
build=$2
# A build of the packaging checks' own that did not happen (no lgpio) is a skip.
[ -f "$build/CPackConfig.cmake" ] || { echo "no build at $build to check"; exit 77; }
version=$(cat "$3") || { echo "no version file $3"; exit 1; }
arch=$4
uses_lgpio=$5

need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
debs=("$tmp"/out/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one .deb, got: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Exactly the program, the unit, the udev rule for the bus and the drop-in
# for the service's journal, besides directories; all but the program under
# /lib or /usr/lib.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/lib/|./lib/|' | sort)
echo "files:"
echo "$files"
want="./etc/oled-fan-monitor.conf
./lib/systemd/journald@oled-fan-monitor.conf.d/oled-fan-monitor.conf
./lib/systemd/system/oled-fan-monitor.service
./lib/systemd/system/systemd-journald@oled-fan-monitor.service.d/oled-fan-monitor.conf
./lib/udev/rules.d/60-oled-fan-monitor.rules
./usr/bin/oled-fan-monitor
./usr/share/doc/oled-fan-monitor/changelog.gz
./usr/share/doc/oled-fan-monitor/copyright"
[ "$files" = "$want" ] ||
    fail "the package should hold /usr/bin/oled-fan-monitor, the settings, the unit, the udev rule, the two journal drop-ins, the changelog and the copyright file, and nothing else"

field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb"
[ "$(field Package)" = oled-fan-monitor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "$depends" | grep -Eq '(^|, )libc6( |,|$)' || fail "Depends '$depends' lacks libc6: not computed from the program"
if [ "$uses_lgpio" = ON ]; then
    echo "$depends" | grep -Eq '(^|, )liblgpio1( |,|$)' || fail "Depends '$depends' lacks liblgpio1"
fi

# The program inside is built for the architecture the package claims.
mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
case "$arch" in
amd64) machine='x86-64' ;;
arm64) machine='aarch64' ;;
armhf) machine='ARM, EABI5' ;;
i386) machine='Intel 80386' ;;
*) machine='' ;;
esac
kind=$(file -b "$tmp/x/usr/bin/oled-fan-monitor")
[ -z "$machine" ] || [[ "$kind" == *"$machine"* ]] || fail "program is '$kind', not $arch"
# The copyright file in Debian's machine-readable form: every field line
# "Name: value" or a continuation, and every licence a Files paragraph
# names given in full by a paragraph of its own.
copyright=$tmp/x/usr/share/doc/oled-fan-monitor/copyright
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "copyright: the first line is not the machine-readable Format"
    bad=$(grep -vnE '^$|^[A-Za-z-]+:( |$)|^[ \t]' "$copyright" | head -n 1)
    [ -z "$bad" ] || fail "copyright: not a field or a continuation: $bad"
    used=$(awk '/^Files:/ { f = 1 } /^$/ { f = 0 } f && /^License:/ { print $2 }' "$copyright" | sort -u)
    given=$(awk -v RS= '/^License: [^\n]*\n / { split($0, l, "\n"); sub(/^License: /, "", l[1]); print l[1] }' "$copyright" | sort -u)
    [ -n "$used" ] || fail "copyright: no Files paragraph names a licence"
    for l in $used; do
        grep -qx "$l" <<<"$given" || fail "copyright: licence $l is named but its text is not given"
    done
    grep -q '^License: MIT$' "$copyright" || fail "copyright: the project's own licence (MIT) is missing"
fi
# The changelog is the tree's, whole.
changelog=$tmp/x/usr/share/doc/oled-fan-monitor/changelog.gz
if [ -f "$changelog" ]; then
    gzip -dc "$changelog" | cmp -s - "$(dirname "$0")/../CHANGELOG.md" ||
        fail "changelog.gz is not CHANGELOG.md compressed"
fi
unit=$(find "$tmp/x" -name oled-fan-monitor.service)
grep -qx 'ExecStart=/usr/bin/oled-fan-monitor' "$unit" || fail "the unit does not start /usr/bin/oled-fan-monitor"

# The maintainer scripts, run here with stand-ins for systemd's tools that
# log their arguments, under DPKG_ROOT as dpkg passes it: a first install
# starts nothing; an upgrade try-restarts; removal stops (an upgrade does
# not); purge removes the enablement links; and where systemd is not
# running (a chroot) or its tools are missing, each does nothing and
# succeeds.
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst prerm postrm; do
    [ -x "$tmp/control/$script" ] || fail "no executable $script"
done
[ "$(cat "$tmp/control/conffiles" 2>/dev/null)" = /etc/oled-fan-monitor.conf ] ||
    fail "conffiles should list /etc/oled-fan-monitor.conf alone"
cmp -s "$tmp/x/etc/oled-fan-monitor.conf" "$(dirname "$0")/../packaging/oled-fan-monitor.conf" ||
    fail "the packaged settings are not packaging/oled-fan-monitor.conf"

# An upgrade keeps a user's edits: dpkg installs the package into a root of
# its own (its scripts run there through DPKG_ROOT, as they would in an
# image being built), the settings are edited, then a copy with a later
# version goes over it, with no terminal to ask on.
dpkg_root=$tmp/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/triggers"
: >"$dpkg_root/var/lib/dpkg/status"
: >"$dpkg_root/var/lib/dpkg/available"
in_root() {
    dpkg --root="$dpkg_root" --log=/dev/null --force-script-chrootless --force-depends \
        --force-not-root --force-bad-path "$@" </dev/null >>"$tmp/dpkg.log" 2>&1
}
later=$tmp/later.deb
rm -rf "$tmp/later"
dpkg-deb -R "$deb" "$tmp/later"
sed -i "s/^Version: .*/Version: $version+1/" "$tmp/later/DEBIAN/control"
dpkg-deb -b "$tmp/later" "$later" >/dev/null
edited='[fan]
pin = 23
hysteresis = 2'
if in_root -i "$deb"; then
    cmp -s "$dpkg_root/etc/oled-fan-monitor.conf" "$tmp/x/etc/oled-fan-monitor.conf" ||
        fail "the first install did not put the packaged settings in /etc"
    printf '%s\n' "$edited" >"$dpkg_root/etc/oled-fan-monitor.conf"
    in_root -i "$later" || { cat "$tmp/dpkg.log"; fail "dpkg could not upgrade to $version+1"; }
    dpkg-query --root="$dpkg_root" -W -f '${Version}' oled-fan-monitor | grep -qx "$version+1" ||
        fail "the upgrade did not install $version+1"
    [ "$(cat "$dpkg_root/etc/oled-fan-monitor.conf")" = "$edited" ] ||
        fail "the upgrade did not keep the edited /etc/oled-fan-monitor.conf"
    in_root --purge oled-fan-monitor || fail "dpkg --purge failed"
    [ ! -e "$dpkg_root/etc/oled-fan-monitor.conf" ] || fail "purge left /etc/oled-fan-monitor.conf"
else
    cat "$tmp/dpkg.log"
    fail "dpkg could not install the package into a root of its own"
fi
# The stand-ins' directories, one per TOOLS of maint: all four (yes), all
# four failing with status 1 (failing), systemctl alone (systemctl), as on
# a system without init-system-helpers, and none (no). Only rm besides.
for tools in yes failing systemctl no; do
    mkdir -p "$tmp/bin-$tools"
    ln -sf "$(command -v rm)" "$tmp/bin-$tools/rm"
done
for tool in systemctl deb-systemd-invoke deb-systemd-helper udevadm; do
    # shellcheck disable=SC2016 # $* and $OFM_LOG are the stand-in's own
    printf '#!/bin/sh\necho "%s $*" >>"$OFM_LOG"\n' "$tool" >"$tmp/bin-yes/$tool"
    # shellcheck disable=SC2016
    printf '#!/bin/sh\necho "%s $*" >>"$OFM_LOG"\nexit 1\n' "$tool" >"$tmp/bin-failing/$tool"
    chmod 755 "$tmp/bin-yes/$tool" "$tmp/bin-failing/$tool"
done
cp "$tmp/bin-yes/systemctl" "$tmp/bin-systemctl/"
# maint SYSTEMD(yes|no) TOOLS(yes|failing|systemctl|no) SCRIPT ARGS...: what
# the script called, after "exit N" where it did not succeed.
maint() {
    local systemd=$1 tools=$2 script=$3 rc=0
    shift 3
    rm -rf "$tmp/root" "$tmp/log"
    mkdir -p "$tmp/root/etc/systemd/system/multi-user.target.wants"
    ln -s /lib/systemd/system/oled-fan-monitor.service \
        "$tmp/root/etc/systemd/system/multi-user.target.wants/oled-fan-monitor.service"
    mkdir -p "$tmp/root/var/log/journal/0123.oled-fan-monitor" "$tmp/root/run/log/journal/0123.oled-fan-monitor"
    : >"$tmp/root/run/log/journal/0123.oled-fan-monitor/system.journal"
    [ "$systemd" = no ] || mkdir -p "$tmp/root/run/systemd/system"
    : >"$tmp/log"
    DPKG_ROOT=$tmp/root OFM_LOG=$tmp/log PATH=$tmp/bin-$tools /bin/sh "$tmp/control/$script" "$@" >/dev/null 2>&1 || rc=$?
    [ "$rc" = 0 ] || echo "exit $rc"
    tr '\n' ';' <"$tmp/log"
}
expect() { # WHAT GOT WANT
    [ "$2" = "$3" ] || fail "$1: called '$2', expected '$3'"
}
# The udev rule is applied on the live system only, not under a DPKG_ROOT.
expect "postinst on first install" "$(maint yes yes postinst configure)" "systemctl --system daemon-reload;"
expect "postinst after upgrade" "$(maint yes yes postinst configure 0.9)" \
    "systemctl --system daemon-reload;deb-systemd-invoke try-restart oled-fan-monitor.service;"
udev="udevadm control --reload;udevadm trigger --settle --action=change --subsystem-match=i2c-dev --sysname-match=i2c-1;"
# On the live system (no DPKG_ROOT), where systemd runs here: the stand-ins
# alone are called, so the machine's udev is not touched.
if [ -d /run/systemd/system ]; then
    : >"$tmp/log"
    DPKG_ROOT='' OFM_LOG=$tmp/log PATH=$tmp/bin-yes:/usr/bin:/bin /bin/sh "$tmp/control/postinst" configure >/dev/null 2>&1 ||
        fail "postinst on the live system failed"
    expect "postinst on the live system" "$(tr '\n' ';' <"$tmp/log")" "systemctl --system daemon-reload;$udev"
else
    echo "systemd is not running here: postinst's udev step on the live system is not tried"
fi
expect "prerm on remove" "$(maint yes yes prerm remove)" "deb-systemd-invoke stop oled-fan-monitor.service;"
expect "prerm on upgrade" "$(maint yes yes prerm upgrade 1.0.1)" ""
expect "postrm on remove" "$(maint yes yes postrm remove)" "systemctl --system daemon-reload;"
links() { find "$tmp/root/etc/systemd" -name oled-fan-monitor.service | wc -l; }
journals() { find "$tmp/root/var/log/journal" "$tmp/root/run/log/journal" -name '*.oled-fan-monitor' | wc -l; }
expect "postrm on purge" "$(maint yes yes postrm purge)" \
    "deb-systemd-helper purge oled-fan-monitor.service;systemctl stop systemd-journald@oled-fan-monitor.service systemd-journald@oled-fan-monitor.socket systemd-journald-varlink@oled-fan-monitor.socket;systemctl --system daemon-reload;"
[ "$(links)" = 0 ] || fail "postrm purge left the enablement link"
[ "$(journals)" = 0 ] || fail "postrm purge left the namespace's journal directories"
maint yes yes postrm remove >/dev/null
[ "$(links)" = 1 ] || fail "postrm remove took the enablement link (only purge does)"
[ "$(journals)" = 2 ] || fail "postrm remove took the namespace's journal (only purge does)"
for args in "postinst configure" "postinst configure 0.9" "prerm remove" "postrm remove" "postrm purge"; do
    # shellcheck disable=SC2086
    expect "$args without systemd running" "$(maint no yes $args)" \
        "$([ "$args" = "postrm purge" ] && echo 'deb-systemd-helper purge oled-fan-monitor.service;')"
    # shellcheck disable=SC2086
    expect "$args without systemd's tools" "$(maint yes no $args)" ""
done
maint no no postrm purge >/dev/null
[ "$(links)" = 0 ] || fail "postrm purge without systemd's tools left the enablement link"
# systemctl alone: the same steps through it (try-restart, so that an
# upgrade starts no stopped service).
expect "postinst after upgrade with systemctl alone" "$(maint yes systemctl postinst configure 0.9)" \
    "systemctl --system daemon-reload;systemctl try-restart oled-fan-monitor.service;"
expect "prerm on remove with systemctl alone" "$(maint yes systemctl prerm remove)" "systemctl stop oled-fan-monitor.service;"
expect "prerm on upgrade with systemctl alone" "$(maint yes systemctl prerm upgrade 1.0.1)" ""
expect "postrm on purge with systemctl alone" "$(maint yes systemctl postrm purge)" \
    "systemctl stop systemd-journald@oled-fan-monitor.service systemd-journald@oled-fan-monitor.socket systemd-journald-varlink@oled-fan-monitor.socket;systemctl --system daemon-reload;"
[ "$(links)" = 0 ] || fail "postrm purge with systemctl alone left the enablement link"
[ "$(journals)" = 0 ] || fail "postrm purge with systemctl alone left the namespace's journal directories"
# A helper that fails must not fail the script, and with it apt.
for args in "postinst configure 0.9" "prerm remove" "postrm remove" "postrm purge"; do
    # shellcheck disable=SC2086
    got=$(maint yes failing $args)
    case $got in
    "exit "*) fail "$args with systemd's tools failing: $got" ;;
    "") fail "$args with systemd's tools failing called none of them" ;;
    esac
done

exit "$failed"
