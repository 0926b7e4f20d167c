#!/usr/bin/env bash
# The systemd unit as `cmake --install` puts it: where it goes, what it starts,
# that systemd reads every line of it, how exposed the service is, and that the
# sandbox leaves the program what it opens.
# Usage: check_unit.sh CMAKE BUILD_DIR
set -uo pipefail
. "$(dirname "$0")/check_common.sh"

cmake=$1
build=$2
# A build of the packaging checks' own that did not happen (no lgpio) is a skip.
[ -f "$build/CMakeCache.txt" ] || { echo "no build at $build to check"; exit 77; }
# The unit's score: a lost hardening line shows as a higher one.
max_exposure=1.0

need systemd-analyze systemd
need hardening-check devscripts

# FILE SECTION LINE: LINE stands, as it is, in FILE's [SECTION]: a key in
# another section is ignored, or means something else.
in_section() {
    awk -v s="[$2]" -v l="$3" '/^\[/ { sec = $0; next } sec == s && $0 == l { found = 1 } END { exit !found }' "$1"
}
# FILE: its section headings, in order, on one line.
sections() { grep '^\[' "$1" | paste -sd ' '; }

# A staged install under /usr, as a package would lay it out.
if ! DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
[ -x "$tmp/root/usr/bin/oled-fan-monitor" ] || fail "no /usr/bin/oled-fan-monitor installed"
# Built with Debian's flags (cmake/buildflags.cmake), as the package is.
hardened "$tmp/root/usr/bin/oled-fan-monitor" ||
    fail "the installed program lacks some of Debian's hardening"
for page in man8/oled-fan-monitor.8 man5/oled-fan-monitor.conf.5; do
    [ -s "$tmp/root/usr/share/man/$page" ] || fail "no manual page /usr/share/man/$page installed"
done
[ -x "$tmp/root/usr/libexec/oled-fan-monitor/device-rules" ] || fail "no device-rules installed"
for doc in copyright changelog.gz; do
    [ -s "$tmp/root/usr/share/doc/oled-fan-monitor/$doc" ] || fail "no /usr/share/doc/oled-fan-monitor/$doc installed"
done
grep -qx 'g gpio -' "$tmp/root/usr/lib/sysusers.d/oled-fan-monitor.conf" 2>/dev/null ||
    fail "no sysusers.d file for the gpio group installed"
# The settings go to /etc, whatever the prefix, and only where none are:
# installed again, an edited file stays as it is.
conf=$tmp/root/etc/oled-fan-monitor.conf
cmp -s "$conf" "$(dirname "$0")/../packaging/oled-fan-monitor.conf" ||
    fail "cmake --install did not put packaging/oled-fan-monitor.conf in /etc"
# Readable by the service's dynamic user, writable by its owner alone: root,
# where root installs it.
[ "$(stat -c %a "$conf")" = 644 ] || fail "/etc/oled-fan-monitor.conf has mode $(stat -c %a "$conf"), not 644"
[ "$(id -u)" != 0 ] || [ "$(stat -c %u:%g "$conf")" = 0:0 ] ||
    fail "/etc/oled-fan-monitor.conf is owned by $(stat -c %U:%G "$conf"), not root"
printf '[fan]\npin = 23\n' >"$conf"
DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >"$tmp/install-again.log" 2>&1 ||
    fail "cmake --install a second time"
[ "$(cat "$conf")" = "$(printf '[fan]\npin = 23')" ] || fail "cmake --install replaced an edited /etc/oled-fan-monitor.conf"
unit=$(find "$tmp/root" -path '*/systemd/system/oled-fan-monitor.service')
case "$unit" in
"$tmp/root/usr/lib/systemd/system/"* | "$tmp/root/lib/systemd/system/"*) ;;
*)
    echo "FAIL: unit not in a systemd system unit directory: '${unit#"$tmp/root"}'"
    exit 1
    ;;
esac

# Each section once, the keys of each under it.
[ "$(sections "$unit")" = "[Unit] [Service] [Install]" ] ||
    fail "the unit's sections are '$(sections "$unit")', expected [Unit] [Service] [Install]"
# i2c-dev loaded before the start, so that the bus's node can appear: from
# [Unit], where systemd reads dependencies.
for line in Wants=modprobe@i2c_dev.service After=modprobe@i2c_dev.service StartLimitIntervalSec=0; do
    in_section "$unit" Unit "$line" || fail "'$line' is not in the unit's [Unit]"
done

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = /usr/bin/oled-fan-monitor ] ||
    fail "ExecStart='$exec_start', expected the installed /usr/bin/oled-fan-monitor"

# Unknown keys and bad values are only warned about, and then the setting is
# silently missing: any word from verify is a fault. It wants the program to
# exist, so point a copy at the staged one.
mkdir "$tmp/verify"
sed "s|^ExecStart=.*|ExecStart=$tmp/root/usr/bin/oled-fan-monitor|" "$unit" \
    >"$tmp/verify/oled-fan-monitor.service"
# The manual pages Documentation= names are looked up where the install put them.
verify_out=$(MANPATH=$tmp/root/usr/share/man systemd-analyze verify "$tmp/verify/oled-fan-monitor.service" 2>&1)
# A user where systemd is not running has no /run/systemd and cannot make it:
# systemd-analyze then checks nothing.
if cannot=$(grep -m1 "Failed to create directory '/run/systemd" <<<"$verify_out"); then
    skip "systemd-analyze cannot make systemd's directories here ($cannot): run it as root, or where systemd runs"
fi
[ -z "$verify_out" ] || fail "systemd-analyze verify: $verify_out"

# Settings that would cut the program off from what it opens: the thermal
# file in /sys, /proc/cpuinfo, the netlink address query, the GPIO chips and
# the I2C bus (through the gpio and i2c groups).
setting() { sed -n "s/^$1=//p" "$unit" | tr '\n' ' '; }
forbid() { # key value-pattern why
    if setting "$1" | grep -Eqi "$2"; then fail "$1=$(setting "$1")would hide $3"; fi
}
require() { # key value-pattern what
    setting "$1" | grep -Eq "$2" || fail "$1 must allow $3 (has '$(setting "$1")')"
}
forbid ProcSubset 'pid' /proc/cpuinfo
forbid PrivateNetwork 'yes|true|on|1' "the machine's interfaces"
forbid PrivateDevices 'yes|true|on|1' "the GPIO chips and the I2C bus"
forbid PrivateUsers 'yes|true|on|1' "the gpio and i2c groups"
forbid InaccessiblePaths '/sys|/proc|/dev' "what the program reads"
forbid TemporaryFileSystem '/sys|/proc|/dev' "what the program reads"
families=$(setting RestrictAddressFamilies)
case "$families" in
"") ;;
"~"*) ! echo "$families" | grep -q AF_NETLINK || fail "RestrictAddressFamilies=$families denies netlink, the address query" ;;
*) echo "$families" | grep -q AF_NETLINK || fail "RestrictAddressFamilies=$families lacks netlink, the address query" ;;
esac
# The notify socket is a local one: without AF_UNIX no READY=1 reaches the
# manager, and the start times out.
case "$families" in
"~"*) ! echo "$families" | grep -q AF_UNIX || fail "RestrictAddressFamilies=$families denies the notify socket (AF_UNIX)" ;;
*) echo "$families" | grep -q AF_UNIX || fail "RestrictAddressFamilies=$families lacks the notify socket (AF_UNIX)" ;;
esac
require SupplementaryGroups '(^| )gpio( |$)' "the gpio group"
require SupplementaryGroups '(^| )i2c( |$)' "the i2c group"
# The chips by class: a path that is missing at start (chip 4 on most
# boards) is logged at every start.
require DeviceAllow '(^| )char-gpiochip rw' "the GPIO chips (char-gpiochip)"
# The buses by class as well: a bus that appears after the start is
# opened then, and a path rule made for a node missing at start is dropped.
require DeviceAllow '(^| )char-i2c rw' "the I2C buses (char-i2c)"
! setting DeviceAllow | grep -q '/dev/gpiochip' ||
    fail "DeviceAllow=$(setting DeviceAllow)names GPIO chips by path"
# The fan never waits for the panel: no ordering on the bus's device, whose
# timeout would hold the start for 90 s where I2C is not switched on.
for key in Wants After Requires BindsTo; do
    ! setting "$key" | grep -q 'dev-i2c' || fail "$key=$(setting "$key")holds the start for the bus"
done
# That device unit exists only for a bus the installed udev rule tags.
rule=$(find "$tmp/root" -path '*/udev/rules.d/60-oled-fan-monitor.rules')
[ -n "$rule" ] || fail "no udev rule 60-oled-fan-monitor.rules installed"
[ -z "$rule" ] || grep -qxF 'SUBSYSTEM=="i2c-dev", KERNEL=="i2c-1", TAG+="systemd"' "$rule" ||
    fail "the udev rule does not tag i2c-1 for systemd: $(grep -v '^#' "$rule")"
# KEY: its sections' names, one a line ("Service" for a key under [Service]).
section_of() { awk -v k="$1" '/^\[/ { sec = substr($0, 2, length($0) - 2) } index($0, k "=") == 1 { print sec }' "$unit"; }
# Started at boot on every system, Lite ones too: multi-user.target, which
# graphical.target pulls in; WantedBy=graphical.target would never start on a
# Lite system.
{ [ "$(setting WantedBy)" = "multi-user.target " ] && [ "$(section_of WantedBy)" = Install ]; } ||
    fail "WantedBy=$(setting WantedBy)in [$(section_of WantedBy | paste -sd ' ')]: enable must hook it into multi-user.target, from [Install]"
! setting RequiredBy | grep -q . || fail "RequiredBy=$(setting RequiredBy): a failing start would hold up the target"
# The program tells systemd it is ready, and SIGHUP is its reload: the
# manager reads its status and pings only from a notify service.
# notify-reload is newer than Debian 12's systemd.
if [ "$(setting Type)" != "notify " ] || [ "$(section_of Type)" != Service ]; then
    fail "Type=$(setting Type)in [$(section_of Type | paste -sd ' ')]: the program sends READY=1, STATUS= and WATCHDOG=1 (Type=notify in [Service])"
fi
# shellcheck disable=SC2016 # $MAINPID is systemd's to expand
[ "$(setting ExecReload)" = '/bin/kill -HUP $MAINPID ' ] ||
    fail "ExecReload='$(setting ExecReload)': a reload is SIGHUP to the main process"
watchdog=$(setting WatchdogSec)
case "$watchdog" in
[1-9] | [1-5][0-9] | [1-9]" " | [1-5][0-9]" ") ;;
*) fail "WatchdogSec='$watchdog': a stuck cycle must restart the service within a minute" ;;
esac
require Restart '^always' "restarts (Restart=always)"
require RestartSec '^5 ' "restarts 5 s apart (RestartSec=5)"
require StartLimitIntervalSec '^0 ' "restarts in a row without giving up (StartLimitIntervalSec=0)"
require RestartPreventExitStatus '(^| )216( |$)' "no retries for ever when a group is missing (216)"
# A bus another monitor holds is waited for with the fan driven, not failed
# on and restarted.
require Environment '(^| )OFM_WAIT_FOR_BUS=1( |$)' "waiting for a bus another monitor holds (OFM_WAIT_FOR_BUS=1)"
# The namespace's journald comes back after it died, beside the unit.
jd_dropin=$(find "$tmp/root" -path '*/systemd/system/systemd-journald@oled-fan-monitor.service.d/*.conf')
if [ -z "$jd_dropin" ]; then
    fail "no drop-in for systemd-journald@oled-fan-monitor.service beside the unit"
else
    [ "$(sections "$jd_dropin")" = "[Service]" ] ||
        fail "the journald drop-in's sections are '$(sections "$jd_dropin")', expected [Service] alone"
    for line in Restart=on-failure RestartSec=1; do
        in_section "$jd_dropin" Service "$line" || fail "'$line' is not in the journald drop-in's [Service]"
    done
    # systemd reads it as it would: over this systemd's own template.
    template=$(find /usr/lib/systemd/system /lib/systemd/system -name 'systemd-journald@.service' 2>/dev/null | head -n 1)
    if [ -n "$template" ]; then
        jd=$tmp/verify-journald
        mkdir -p "$jd/systemd-journald@oled-fan-monitor.service.d"
        cp "$template" "$jd/"
        cp "$jd_dropin" "$jd/systemd-journald@oled-fan-monitor.service.d/"
        jd_out=$(systemd-analyze verify "$jd/systemd-journald@oled-fan-monitor.service" 2>&1)
        [ -z "$jd_out" ] || fail "systemd-analyze verify, the journald drop-in: $jd_out"
    else
        fail "this systemd has no systemd-journald@.service to read the drop-in over"
    fi
fi
# A working directory that does not exist stops every start (200/CHDIR): it
# must be the runtime directory the unit makes.
workdir=$(setting WorkingDirectory)
rundir=$(setting RuntimeDirectory)
[ -z "$workdir" ] || [ "$workdir" = "%t/${rundir% } " ] ||
    fail "WorkingDirectory=${workdir}is not the unit's RuntimeDirectory (%t/${rundir% })"
if ! setting DynamicUser | grep -Eqi 'yes|true|on|1'; then
    case "$(setting User)" in
    "" | "root " | "0 ") fail "runs as root" ;;
    esac
fi

# The hardening, line by line: most single lines move the score by less than
# a tenth, so each is named here.
hardening=(
    DynamicUser=yes DevicePolicy=closed ProtectSystem=strict ProtectHome=yes
    PrivateTmp=yes PrivateIPC=yes PrivateMounts=yes ProtectProc=invisible
    ProtectKernelTunables=yes ProtectKernelModules=yes ProtectKernelLogs=yes
    ProtectControlGroups=yes ProtectClock=yes ProtectHostname=yes UMask=0077
    "RestrictAddressFamilies=AF_UNIX AF_NETLINK" IPAddressDeny=any NoNewPrivileges=yes
    CapabilityBoundingSet= AmbientCapabilities= RestrictNamespaces=yes
    RestrictRealtime=yes RestrictSUIDSGID=yes LockPersonality=yes
    MemoryDenyWriteExecute=yes RemoveIPC=yes SystemCallArchitectures=native
    SystemCallFilter=@system-service "SystemCallFilter=~@privileged @resources"
    SystemCallErrorNumber=EPERM
)
for line in "${hardening[@]}"; do
    in_section "$unit" Service "$line" || fail "hardening line '$line' is not in the unit's [Service]"
done

# Its lines go to a journal namespace of its own, kept in RAM by a drop-in
# that this systemd's journald reads for that namespace (cat-config searches
# the directories journald does), installed under /usr or /usr/local.
ns=oled-fan-monitor
[ "$(setting LogNamespace)" = "$ns " ] ||
    fail "LogNamespace='$(setting LogNamespace)', expected $ns: the lines would go to the system journal"
if ! DESTDIR=$tmp/local "$cmake" --install "$build" --prefix /usr/local >"$tmp/install-local.log" 2>&1; then
    cat "$tmp/install-local.log"
    fail "cmake --install --prefix /usr/local"
fi
for staged in "$tmp/root" "$tmp/local"; do
    conf=$(SYSTEMD_PAGER='' systemd-analyze cat-config --root="$staged" "systemd/journald@$ns.conf" 2>&1)
    where=$(echo "$conf" | sed -n "s|^# $staged\(/.*\.conf\)\$|\1|p")
    if [ -z "$where" ]; then
        fail "journald reads no drop-in for the namespace from ${staged#"$tmp"/}: $(echo "$conf" | head -n 3 | tr '\n' '|')"
        continue
    fi
    # journald reads its keys from [Journal] alone; cat-config shows them
    # whatever section they stand in.
    outside=$(awk '/^\[/ { sec = $0; next } /^[A-Za-z]/ && sec != "[Journal]" { print sec " " $0 }' "$staged$where")
    [ -z "$outside" ] || fail "$where: keys journald ignores, outside [Journal]: $(echo "$outside" | paste -sd '|')"
    journal() { echo "$conf" | sed -n "s/^$1=//p" | tail -n 1; }
    [ "$(journal Storage)" = volatile ] || fail "$where: Storage='$(journal Storage)', not volatile: the lines reach the disk"
    max=$(journal RuntimeMaxUse)
    case "$max" in
    [1-9]M | [1-3][0-9]M) ;;
    *) fail "$where: RuntimeMaxUse='$max': RAM for the lines should be a few MiB (1M to 39M)" ;;
    esac
    # Copies elsewhere: syslog writes them to disk, and the kernel's ring,
    # the console and the terminals would each carry several lines a second.
    for to in Syslog KMsg Console Wall; do
        [ "$(journal "ForwardTo$to")" = no ] || fail "$where: ForwardTo$to='$(journal "ForwardTo$to")', not no"
    done
    echo "journal namespace $ns: $where, Storage=volatile, RuntimeMaxUse=$max"
done

# Exposure: systemd's own score, 0 (locked down) to 10, with the table.
report=$(systemd-analyze security --offline=true "$unit" 2>&1)
echo "$report"
score=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
    fail "no overall exposure level in systemd-analyze's report"
elif ! awk -v s="$score" -v m="$max_exposure" 'BEGIN { exit !(s <= m) }'; then
    fail "overall exposure $score is above $max_exposure"
fi

[ "$failed" = 0 ] && echo "unit: exposure $score (at most $max_exposure), verify clean"
exit "$failed"
