# Sourced by the checks of both guests (tests/vm/guest/checks.sh and
# tests/pi/guest/checks.sh), installed beside them: what their tables have
# in common. `. guest_checks.sh STATE`: the results go to STATE/out.
# shellcheck shell=bash

state=$1
out=$state/out
unit=oled-fan-monitor
tracing=/sys/kernel/tracing
mkdir -p "$out"
export SYSTEMD_PAGER='' SYSTEMD_COLORS=0 DEBIAN_FRONTEND=noninteractive

say() { echo "$*" | tee -a "$out/results" >/dev/console; }
# check NAME FUNCTION...: the function's last output line is the detail;
# status 0 ok, 77 skip, anything else a failure.
check() {
    local name=$1 detail rc t0=$SECONDS
    shift
    detail=$("$@" 2>&1)
    rc=$?
    echo "--- $name (status $rc, $((SECONDS - t0)) s)" >>"$out/log"
    echo "$detail" >>"$out/log"
    detail=$(echo "$detail" | tail -n 1)
    case $rc in
    0) say "ok   $name: $detail" ;;
    77) say "skip $name: $detail" ;;
    *) say "FAIL $name: $detail" ;;
    esac
}

prop() { systemctl show -p "$1" --value "$unit"; }
# The program's own lines since its latest start, in whichever journal
# namespace they went to.
lines() { journalctl --namespace='*' -o cat "_SYSTEMD_INVOCATION_ID=$(prop InvocationID)" _TRANSPORT=stdout; }
trace_clear() { echo >"$tracing/trace"; }
panel_writes() { grep -c 'smbus_write: i2c-1 a=03c ' "$1"; }
# N [SECONDS]: waits until the trace holds N panel writes (up to 60 s), then
# prints how many it holds: how many frames a stretch of time holds is the
# host's, which may starve the guest.
wait_writes() {
    local i=0
    while [ "$(panel_writes "$tracing/trace")" -lt "$1" ] && [ "$i" -lt "${2:-60}" ]; do
        sleep 1
        i=$((i + 1))
    done
    panel_writes "$tracing/trace"
}

# The package from /root/debs with apt, which must bring liblgpio1 for its
# Depends; $depends is that field.
apt_install() {
    apt-get install -y /root/debs/oled-fan-monitor_*.deb || { echo "apt-get install failed"; return 1; }
    # No trigger and no pause here: the package itself applies its udev rule
    # to the bus that is already there, so that the bus's device unit is up
    # before anyone enables the service. Without it `enable --now` would
    # wait 90 s for the device.
    udevadm info --query=property /dev/i2c-1 | grep -q '^TAGS=.*:systemd:' ||
        { echo "right after the install /dev/i2c-1 has no systemd tag: the package did not apply its udev rule"; return 1; }
    # Without the rule applied the unit never comes; how soon it does is
    # the guest's, up to 30 s on a starved one.
    local i
    for i in $(seq 1 300); do
        [ "$(systemctl is-active 'dev-i2c\x2d1.device')" = active ] && break
        sleep 0.1
    done
    [ "$(systemctl is-active 'dev-i2c\x2d1.device')" = active ] ||
        { echo "the bus's device unit is not active 30 s after the install"; return 1; }
    # shellcheck disable=SC2034 # said by the checks that source this
    bus_after_install="the bus's device unit active $(((i - 1) * 100)) ms after the install returned"
    depends=$(dpkg-query -W -f '${Depends}' oled-fan-monitor)
    dpkg-query -W -f '${Status}' liblgpio1 | grep -q 'install ok installed' || { echo "liblgpio1 not installed"; return 1; }
    echo "$depends" | grep -Eq '(^|, )liblgpio1( |,|$)' || { echo "Depends: $depends lacks liblgpio1"; return 1; }
}

# The panel writes of the start (24 + 524 + 2 + 524) and two frames of 524:
# what the host's replay of trace-start.txt needs.
start_writes=2122
start_enabled() { # [NOTE]: NOTE ends the detail
    local waited=10 late=""
    trace_clear
    local t0=$SECONDS took
    systemctl enable --now "$unit" || return 1
    # 90 s or more: it waited for the bus's device unit, which its udev rule
    # did not bring.
    took=$((SECONDS - t0))
    [ "$took" -lt 30 ] || { echo "enable --now took $took s"; return 1; }
    sleep 10
    # A guest starved by a loaded host can take longer over its first
    # frames: up to a minute more for them, said in the detail.
    while [ "$(panel_writes "$tracing/trace")" -lt "$start_writes" ] && [ "$waited" -lt 70 ]; do
        sleep 1
        waited=$((waited + 1))
    done
    [ "$waited" = 10 ] || late=" (the first frames took $waited s)"
    cat "$tracing/trace" >"$out/trace-start.txt"
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active after $waited s: $(prop ActiveState)/$(prop SubState)"; return 1; }
    echo "active 10 s after enable --now (which took $took s), $(panel_writes "$out/trace-start.txt") panel writes traced$late${1:-}"
}

# The lines since the latest start (kept in journal-start.txt) as the
# program prints them at 48.312 C with eth0 wired, at least FEWEST of them;
# $start_lines is how many.
start_lines_match() { # FEWEST
    local got want
    got=$(lines)
    start_lines=$(echo "$got" | wc -l)
    want=$(printf 'open pi gpiochip\npwm:9')
    for _ in $(seq 1 $(((start_lines + 3) / 4))); do
        want=$(printf '%s\ntemp:48.31\neth0\nspeed:50 %%\npwm:8' "$want")
    done
    # The journal may have been read in the middle of a cycle.
    want=$(echo "$want" | head -n "$start_lines")
    echo "$got" >"$out/journal-start.txt"
    [ "$start_lines" -ge "$1" ] || { echo "only $start_lines lines"; return 1; }
    if [ "$got" != "$want" ]; then
        diff <(echo "$want") <(echo "$got") | head -n 8
        echo "the journal differs from the expected lines (journal-start.txt)"
        return 1
    fi
}
