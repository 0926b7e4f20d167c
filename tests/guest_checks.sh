# Sourced by the checks of both guests (tests/vm/guest/checks.sh and
# tests/pi/guest/checks.sh), installed beside them: what their tables have
# in common. `. guest_checks.sh STATE`: the results go to STATE/out.
# shellcheck shell=bash
# shellcheck disable=SC2015 # TEST && TEST || { echo WHY; return 1; }: WHY when either is false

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
# FILE: the panel's writes in it, a number also where FILE cannot be read,
# so that a wait on it waits rather than ends on a count that is no number.
panel_writes() {
    local n
    n=$(grep -c 'smbus_write: i2c-1 a=03c ' "$1" 2>/dev/null) || true
    case $n in '' | *[!0-9]*) n=0 ;; esac
    echo "$n"
}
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

# The status line the program sends, as `systemctl status` shows it, while
# the service runs healthy at 48.312 C.
status_shown() {
    local got shown i
    for i in $(seq 1 30); do
        got=$(prop StatusText)
        echo "$got" | grep -q ', fan 50 %, panel 0x3C on /dev/i2c-1$' && break
        sleep 1
    done
    systemctl status "$unit" -n 0 >"$out/systemctl-status.txt"
    shown=$(grep -m 1 '^ *Status: ' "$out/systemctl-status.txt")
    [ "$(prop Type)" = notify ] || { echo "Type=$(prop Type)"; return 1; }
    echo "$got" | grep -Eqx '48\.3 [^,]*C, fan 50 %, panel 0x3C on /dev/i2c-1' || { echo "StatusText='$got'"; return 1; }
    echo "$shown" | grep -q 'fan 50 %, panel 0x3C on /dev/i2c-1"$' || { echo "systemctl status shows '$shown'"; return 1; }
    echo "systemctl status: ${shown#"${shown%%[! ]*}"}"
}

# Display-off commands (0xae) the panel heard in a trace.
display_offs() { grep -E 'smbus_write: i2c-1 a=03c f=[0-9a-f]+ c=0 ' "$1" | grep -Ec '[[-]ae\]$'; }

# WANT: waits (up to 20 s) for a speed line of WANT % after line N of the
# latest start; status 1 when none came.
wait_speed() { # N WANT
    local i
    for i in $(seq 1 40); do
        lines | tail -n +$(($1 + 1)) | grep -qx "speed:$2 %" && return 0
        sleep 0.5
    done
    return 1
}

# systemctl reload with a new curve: the same process follows it from the
# next cycle, the panel's frames go on without a display-off, the status
# says so; the packaged file put back the same way.
reload_curve() {
    local conf=/etc/oled-fan-monitor.conf pid0 n0 n writes offs status
    wait_lines 4 >/dev/null
    pid0=$(prop MainPID)
    n0=$(prop NRestarts)
    cp "$conf" "$state/conf-before-reload"
    trace_clear
    n=$(lines | wc -l)
    printf '[fan]\ncurve = 40 45:70\n' >"$conf"
    systemctl reload "$unit" || { echo "systemctl reload failed"; cp "$state/conf-before-reload" "$conf"; return 1; }
    wait_speed "$n" 70 || { echo "no speed:70 % after the reload: $(lines | tail -n 4 | tr '\n' '|')"; cp "$state/conf-before-reload" "$conf"; return 1; }
    # Two frames after it at least, so that a blanked panel would show.
    wait_writes $(($(panel_writes "$tracing/trace") + 1048)) >/dev/null
    cat "$tracing/trace" >"$out/trace-reload.txt"
    writes=$(panel_writes "$out/trace-reload.txt")
    offs=$(display_offs "$out/trace-reload.txt")
    status=$(prop StatusText)
    n=$(lines | wc -l)
    cp "$state/conf-before-reload" "$conf"
    systemctl reload "$unit"
    wait_speed "$n" 50 || { echo "no speed:50 % after the file was put back"; return 1; }
    [ "$(prop MainPID)" = "$pid0" ] && [ "$(prop NRestarts)" = "$n0" ] && [ "$(systemctl is-active "$unit")" = active ] ||
        { echo "pid $pid0 -> $(prop MainPID), NRestarts $n0 -> $(prop NRestarts), $(systemctl is-active "$unit"): not the same process"; return 1; }
    [ "$offs" = 0 ] || { echo "$offs display-offs on the bus during the reload"; return 1; }
    echo "$status" | grep -q ', fan 70 %, ' || { echo "status after the reload: '$status'"; return 1; }
    echo "reloaded in the same process: speed:70 % from the next cycle, $writes panel writes and no display-off meanwhile, back to 50 % with the packaged file"
}

# A stopped main process stops the pings: the watchdog (8 s here, by a
# drop-in; the unit's own is longer) has the service restarted.
watchdog_restart() {
    local d=/run/systemd/system/$unit.service.d pid0 pid1="" t0 i took said
    mkdir -p "$d"
    printf '[Service]\nWatchdogSec=8\n' >"$d/watchdog.conf"
    systemctl daemon-reload
    systemctl restart "$unit"
    [ "$(prop WatchdogUSec)" = 8s ] || { echo "WatchdogUSec=$(prop WatchdogUSec) after the drop-in"; rm -f "$d/watchdog.conf"; return 1; }
    pid0=$(prop MainPID)
    t0=$(date +%s)
    kill -STOP "$pid0"
    # The watchdog's time, the restart's 5 s and a start; the bound is
    # generous for a starved guest.
    for i in $(seq 1 120); do
        pid1=$(prop MainPID)
        [ "$pid1" != 0 ] && [ "$pid1" != "$pid0" ] && [ "$(systemctl is-active "$unit")" = active ] && break
        sleep 0.5
    done
    took=$(($(date +%s) - t0))
    said=$(journalctl -b -u "$unit" -o cat --since "@$t0" | grep -m 1 -i 'watchdog timeout')
    rm -f "$d/watchdog.conf"
    systemctl daemon-reload
    systemctl restart "$unit"
    [ "$pid1" != "$pid0" ] && [ "$pid1" != 0 ] || { echo "still pid $pid0 $took s after kill -STOP"; return 1; }
    [ -n "$said" ] || { echo "restarted, but systemd logged no watchdog timeout"; return 1; }
    [ "$took" -ge 8 ] || { echo "restarted $took s after kill -STOP, before the watchdog's 8 s"; return 1; }
    echo "kill -STOP of pid $pid0: '$said'; pid $pid1 active $took s later"
}
