#!/usr/bin/env bash
# `cpack -G DEB` from the build tree: the files the package installs, its
# control fields and its (absent) maintainer scripts.
# Usage: check_deb.sh CPACK BUILD_DIR VERSION ARCHITECTURE USES_LGPIO
set -uo pipefail
. "$(dirname "$0")/check_common.sh"

cpack=$1
build=$2
version=$3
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
want="./lib/systemd/journald@oled-fan-monitor.conf.d/oled-fan-monitor.conf
./lib/systemd/system/oled-fan-monitor.service
./lib/udev/rules.d/60-oled-fan-monitor.rules
./usr/bin/oled-fan-monitor
./usr/share/doc/oled-fan-monitor/copyright"
[ "$files" = "$want" ] ||
    fail "the package should hold /usr/bin/oled-fan-monitor, the unit, the udev rule, the journal drop-in and the copyright file, and nothing else"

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
unit=$(find "$tmp/x" -name oled-fan-monitor.service)
grep -qx 'ExecStart=/usr/bin/oled-fan-monitor' "$unit" || fail "the unit does not start /usr/bin/oled-fan-monitor"

# Installing enables and starts nothing: any maintainer script must leave the
# service alone.
dpkg-deb -e "$deb" "$tmp/control"
for script in preinst postinst prerm postrm; do
    f=$tmp/control/$script
    [ -e "$f" ] || continue
    if grep -Eq 'systemctl|deb-systemd-(helper|invoke)|invoke-rc.d|update-rc.d' "$f"; then
        fail "$script touches the service:"
        cat "$f"
    fi
done

exit "$failed"
