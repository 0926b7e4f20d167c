#!/bin/bash
# The checks of the whole stack, run in the guest once it is up. Each writes
# one line to $out/results: "ok   NAME: detail", "FAIL NAME: detail" or
# "skip NAME: why". The first boot installs the package and runs the table,
# then reboots with the I2C bus arriving late; the second boot checks that
# the service drove the fan meanwhile and lit the panel once the bus came,
# and powers the guest off. The host reads $out.
# shellcheck disable=SC2015 # TEST && TEST || { echo WHY; return 1; }: WHY when either is false
# shellcheck disable=SC2001 # sed takes values out of lines and marks every line: ${x//} cannot
set -uo pipefail
lib=/usr/local/lib/ofm-vmtest
# shellcheck source=../../guest_checks.sh
. "$lib/guest_checks.sh" /var/lib/ofm-vmtest
gs=/sys/kernel/config/gpio-sim
board=$gs/board
thermal=/sys/class/thermal/thermal_zone0/temp
# /dev/i2c-1 is i2c-stub here, not one of the Pi's controllers, and the
# program names it once at each start; journal_text checks that line, the
# other checks read the lines after it.
stub_line='/dev/i2c-1 is "SMBus stub driver", not a BCM2835 BSC controller'
all_lines() { journalctl --namespace='*' -o cat "_SYSTEMD_INVOCATION_ID=$(prop InvocationID)" _TRANSPORT=stdout; }
lines() { all_lines | awk -v s="$stub_line" '!said && $0 == s { said = 1; next } { print }'; }

# Waits until the latest start has printed at least N lines; then prints them.
wait_lines() {
    local n=$1 i
    for i in $(seq 1 "${2:-30}"); do
        [ "$(lines | wc -l)" -ge "$n" ] && break
        sleep 1
    done
    lines
}
wait_active() {
    local i
    for i in $(seq 1 "$1"); do
        [ "$(systemctl is-active "$unit")" = active ] && return 0
        sleep 1
    done
    return 1
}
pin() { # CHIP [LINE]: the level file of line 18 (or LINE)
    echo /sys/devices/platform/gpio-sim.*/"$(cat "$board/bank$1/chip_name")"/sim_gpio"${2:-18}"/value
}
# CHIP [LINE]: line 18 (or LINE) over the next 2 s, timed from the kernel's
# trace of the values set on it (its global number from gpiolib's list in
# debugfs).
read_pin() {
    local name base line=${2:-18}
    name=$(cat "$board/bank$1/chip_name")
    base=$(sed -n "s/^$name: GPIOs \([0-9]*\)-.*/\1/p" /sys/kernel/debug/gpio)
    [ -n "$base" ] || { echo "no $name in /sys/kernel/debug/gpio"; return 1; }
    "$lib/pin_trace" "$tracing/instances/ofm-pin" $((base + line)) "$(pin "$1" "$line")" 2
}
# READING WANT: 100 Hz and the duty within 5 points; at 100 % steady high.
on_curve() {
    echo "$1" | awk -v w="$2" -f "$lib/on_curve.awk"
}

# --- the checks

kernel_devices() {
    local bad=""
    for c in 0 1 2 3 4; do
        [ -c /dev/gpiochip$c ] || bad="$bad gpiochip$c"
    done
    [ "$(cat /sys/bus/i2c/devices/i2c-1/name)" = "SMBus stub driver" ] || bad="$bad i2c-1-is-not-the-stub"
    [ -r "$(pin 0)" ] || bad="$bad sim_gpio18"
    [ -z "$bad" ] || { echo "missing:$bad"; return 1; }
    # Plain Debian: the devices are root's alone until the package comes.
    { getent group gpio || getent group i2c; } >/dev/null && bad="$bad gpio-or-i2c-group-before-the-package"
    [ "$(stat -c %G /dev/gpiochip0 /dev/i2c-1 | paste -sd ' ')" = "root root" ] || bad="$bad device-groups-before-the-package"
    [ -z "$bad" ] || { echo "missing:$bad"; return 1; }
    echo "gpiochip0-4, /dev/i2c-1 the stub at 0x3c, all root's; no gpio or i2c group; eth0 $(ip -4 -br addr show eth0 | awk '{print $2, $3}')"
}

install_package() {
    apt_install || return
    # Plain Debian: the package made the groups and the rules that give
    # them the devices, and udev applied them at once.
    local bad="" g c
    for g in gpio i2c; do
        getent group "$g" >/dev/null || bad="$bad no-$g-group"
        [ -f "/etc/udev/rules.d/60-oled-fan-monitor-$g.rules" ] || bad="$bad no-$g-rule"
    done
    for c in 0 1 2 3 4; do
        [ "$(stat -c %G:%a /dev/gpiochip$c)" = gpio:660 ] || bad="$bad gpiochip$c-is-$(stat -c %G:%a /dev/gpiochip$c)"
    done
    [ "$(stat -c %G:%a /dev/i2c-1)" = i2c:660 ] || bad="$bad i2c-1-is-$(stat -c %G:%a /dev/i2c-1)"
    [ -z "$bad" ] || { echo "after the install:$bad"; return 1; }
    echo "apt resolved Depends: $depends; $bus_after_install, without a trigger; the groups gpio and i2c and their device rules made, gpiochip0-4 gpio:660, i2c-1 i2c:660"
}

lgpio_calls() {
    [ -x "$lib/ofm-lgpio-calls" ] || { echo "this build has no ofm-lgpio-calls"; return 77; }
    "$lib/ofm-lgpio-calls" >"$out/lgpio-calls.txt" 2>&1 || { echo "exit status $?"; return 1; }
    echo "$(wc -l <"$out/lgpio-calls.txt") calls run against the real lgpio (compared on the host)"
}

journal_text() {
    [ "$(all_lines | head -n 1)" = "$stub_line" ] || { echo "the first line is '$(all_lines | head -n 1)', not the adapter's"; return 1; }
    start_lines_match 0 || return
    if journalctl --namespace='*' -o json "_SYSTEMD_INVOCATION_ID=$(prop InvocationID)" _TRANSPORT=stdout | grep -q '"MESSAGE":\['; then
        echo "some lines are stored as binary, not text"
        return 1
    fi
    echo "$((start_lines + 1)) lines, in order, as text: the adapter's ($stub_line), open pi gpiochip, pwm:9, then temp:48.31, eth0, speed:50 %, pwm:8 a cycle"
}

cpu_and_memory() {
    local pid t0 t1 secs=20
    pid=$(prop MainPID)
    declare -A start
    for t in /proc/"$pid"/task/*; do
        start[${t##*/}]=$(awk '{print $14 + $15}' "$t/stat")
    done
    t0=$(date +%s.%N)
    sleep "$secs"
    t1=$(date +%s.%N)
    local hz report=""
    hz=$(getconf CLK_TCK)
    for t in /proc/"$pid"/task/*; do
        local tid=${t##*/} now name
        now=$(awk '{print $14 + $15}' "$t/stat")
        # lgpio's threads carry the program's name; they are told apart by
        # what they cost.
        name="lgpio thread $tid"
        [ "$tid" = "$pid" ] && name="main loop"
        report="$report; $name $(awk -v a="${start[$tid]:-0}" -v b="$now" -v hz="$hz" -v s="$(echo "$t1 - $t0" | bc -l)" \
            'BEGIN { printf "%.1f ms/s", (b - a) * 1000 / hz / s }')"
    done
    # smaps_rollup rather than VmRSS, which lags on this kernel; most of the
    # resident pages are the C library's, shared with every other process.
    local mem hwm
    mem=$(awk -f "$lib/memory.awk" /proc/"$pid"/smaps_rollup)
    hwm=$(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status)
    # shellcheck disable=SC2012 # thread ids: digits
    echo "threads: $(ls /proc/"$pid"/task | wc -l)${report}; $mem (VmHWM $hwm KiB)"
}

# Disk writes while the service runs, and the CPU of the journald that
# stores its lines: with the service's lines in the system journal
# (persistent here, as on Raspberry Pi OS) and as installed, in its own
# namespace in RAM. The window is short in CI and scaled to a day; nothing
# else in the guest writes meanwhile, and this writes nothing until it ends.
journal_window=$(cat "$lib/journal-seconds" 2>/dev/null || echo 30)
sectors_written() { awk '$3 == "vda" { print $10 }' /proc/diskstats; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# "PID BYTES COMM" for every process: the bytes it has had written to
# storage or dirtied in the page cache of a disk (tmpfs counts nothing).
write_bytes() {
    local p k v comm
    for p in /proc/[0-9]*; do
        comm=$(cat "$p/comm" 2>/dev/null) || continue
        while read -r k v; do
            [ "$k" = write_bytes: ] && echo "${p#/proc/} $v $comm"
        done <"$p/io" 2>/dev/null
    done
}
# JOURNALD_UNIT: "DISK SERVICE JOURNALD_MS_PER_S OTHERS", bytes a day: the
# guest's disk, the program and that journald, and the most the other
# processes wrote (those still there at the end).
measure_writes() {
    local jd prog s0 s1 c0 c1 w0 w1 t0 t1
    jd=$(systemctl show -p MainPID --value "$1")
    prog=$(prop MainPID)
    [ "${jd:-0}" != 0 ] || { echo "no $1"; return 1; }
    sync
    s0=$(sectors_written) c0=$(ticks "$jd") w0=$(write_bytes) t0=$(date +%s.%N)
    sleep "$journal_window"
    sync
    s1=$(sectors_written) c1=$(ticks "$jd") w1=$(write_bytes) t1=$(date +%s.%N)
    {
        echo "$w0" | sed 's/^/0 /'
        echo "$w1" | sed 's/^/1 /'
    } | awk -v s0="$s0" -v s1="$s1" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" \
        -v hz="$(getconf CLK_TCK)" -v jd="$jd" -v prog="$prog" -f "$lib/writes.awk"
}
with_unit_settings() { # SETTINGS: the service restarted with a drop-in of them, or without one
    local d=/run/systemd/system/$unit.service.d
    rm -f "$d/journal.conf"
    if [ -n "$1" ]; then
        mkdir -p "$d"
        printf '[Service]\n%s\n' "$1" >"$d/journal.conf"
    fi
    systemctl daemon-reload
    systemctl restart "$unit"
    wait_lines 8 >/dev/null
}
mb() { awk -v b="$1" 'BEGIN { printf "%.2f MB", b / 1e6 }'; }
journal_cost() {
    local before after ns_files disk_files
    # LogNamespace= empty: the system journal, for comparison with the namespace.
    with_unit_settings "LogNamespace="
    before=$(measure_writes systemd-journald.service) || { echo "$before"; return 1; }
    with_unit_settings ""
    after=$(measure_writes systemd-journald@oled-fan-monitor.service) || { echo "$after"; return 1; }
    # Read as the README says; and none of them in the system journal.
    local line n sys
    n=$(journalctl --namespace=oled-fan-monitor -u oled-fan-monitor -o cat \
        "_SYSTEMD_INVOCATION_ID=$(prop InvocationID)" | wc -l)
    sys=$(journalctl -o cat "_SYSTEMD_INVOCATION_ID=$(prop InvocationID)" _TRANSPORT=stdout | wc -l)
    ns_files=$(find /run/log/journal -path '*.oled-fan-monitor/*.journal' | wc -l)
    # What keeping them in RAM costs: the namespace's files and its journald.
    local ns_kib jd_mem
    ns_kib=$(du -sk /run/log/journal/*.oled-fan-monitor | awk '{ s += $1 } END { print s + 0 }')
    jd_mem=$(awk -f "$lib/memory.awk" \
        "/proc/$(systemctl show -p MainPID --value systemd-journald@oled-fan-monitor.service)/smaps_rollup")
    disk_files=$(find /var/log/journal -path '*.oled-fan-monitor/*' -type f | wc -l)
    local b_disk b_svc b_cpu b_others a_disk a_svc a_cpu a_others
    read -r b_disk b_svc b_cpu b_others <<<"$before"
    read -r a_disk a_svc a_cpu a_others <<<"$after"
    line="over ${journal_window} s each, per day: in the system journal the program and journald wrote $(mb "$b_svc"), the guest's disk $(mb "$b_disk"), journald $b_cpu ms/s (other writers: $b_others);"
    line="$line in its own namespace the program and its journald wrote $(mb "$a_svc"), the guest's disk $(mb "$a_disk") (other writers: $a_others), its journald $a_cpu ms/s;"
    line="$line $n lines there ($sys in the system journal), in $ns_files file(s) under /run ($ns_kib KiB), $disk_files under /var/log/journal; its journald $jd_mem"
    echo "$line"
    [ "$ns_files" -ge 1 ] && [ "$disk_files" = 0 ] || { echo "the namespace's journal is not in RAM only: $line"; return 1; }
    [ "$n" -ge 8 ] && [ "$sys" = 0 ] || { echo "the lines are not in the namespace's journal alone: $line"; return 1; }
    # The window sees journald's writes: without the namespace they are far
    # over the day's megabyte.
    [ "$b_svc" -gt 1000000 ] && [ "$b_disk" -gt 1000000 ] ||
        { echo "no writes seen with the system journal: $line"; return 1; }
    # The service's own share; the guest's disk also has what systemd's
    # timers and the like write meanwhile.
    [ "$a_svc" -le 1000000 ] || { echo "over 1 MB a day: $line"; return 1; }
    echo "$line"
}

# journald of the namespace broken: the service still starts, drives the
# fan and the panel, its lines go nowhere.
journal_broken() {
    local d=/run/systemd/system/systemd-journald@oled-fan-monitor.service.d
    systemctl stop "$unit"
    systemctl stop systemd-journald@oled-fan-monitor.service
    mkdir -p "$d"
    printf '[Service]\nExecStart=\nExecStart=/bin/false\n' >"$d/broken.conf"
    systemctl daemon-reload
    trace_clear
    systemctl start "$unit"
    local started=$?
    sleep 12
    local active jd r writes
    active=$(systemctl is-active "$unit")
    jd=$(systemctl is-active systemd-journald@oled-fan-monitor.service)
    r=$(read_pin 0)
    writes=$(wait_writes 1074)
    local n
    n=$(prop NRestarts)
    rm -r "$d"
    systemctl daemon-reload
    systemctl reset-failed systemd-journald@oled-fan-monitor.service systemd-journald@oled-fan-monitor.socket \
        systemd-journald-varlink@oled-fan-monitor.socket 2>/dev/null
    systemctl restart "$unit"
    local back
    back=$(wait_lines 2 | head -n 2 | tr '\n' ' ')
    [ "$started" = 0 ] && [ "$active" = active ] || { echo "start status $started, $active with journald $jd"; return 1; }
    [ "$jd" != active ] || { echo "the namespace's journald ran all the same"; return 1; }
    [ "$n" = 0 ] || { echo "NRestarts=$n"; return 1; }
    on_curve "$r" 50 || { echo "line 18: $r"; return 1; }
    [ "$writes" -ge 1074 ] || { echo "only $writes panel writes"; return 1; }
    [ "$back" = "open pi gpiochip pwm:9 " ] || { echo "lines once mended: '$back'"; return 1; }
    echo "its journald $jd: the service active, no restart, line 18: $r, $writes panel writes; lines again once journald is mended"
}

# Another process holds the bus's lock (flock /dev/i2c-1, as a copy left
# running would): the service waits without a restart, without a line of
# its own but one, without touching the panel or the fan, and takes over
# soon after the holder ends.
# Another holder of the bus lock at the start: the service says who, drives
# the fan on its curve and keeps the panel dark; once the holder ends, the
# same process lights the panel.
lock_holder() {
    systemctl stop "$unit"
    flock /dev/i2c-1 sleep 15 &
    local holder=$!
    local i
    for i in $(seq 1 50); do
        grep -q "FLOCK .* $holder " /proc/locks && break
        sleep 0.1
    done
    trace_clear
    systemctl start "$unit"
    local held="oled-fan-monitor: /dev/i2c-1 is held by PID $holder (flock); the fan runs, the panel waits for it"
    for i in $(seq 1 30); do
        lines | grep -qxF "$held" && break
        sleep 0.5
    done
    local state n said writes r status pid
    r=$(read_pin 0)
    state=$(systemctl is-active "$unit")
    n=$(prop NRestarts)
    pid=$(prop MainPID)
    status=$(prop StatusText)
    said=$(lines | head -n 1)
    writes=$(panel_writes "$tracing/trace")
    wait "$holder"
    echo "ofm: the holder ended" >"$tracing/trace_marker"
    # How soon the first write comes is the host's as much as the program's;
    # that the same process takes over, without a restart, is the program's.
    wait_writes 1 30 >/dev/null
    cat "$tracing/trace" >"$out/trace-lock-holder.txt"
    local took
    took=$(awk -f "$lib/first_write.awk" "$out/trace-lock-holder.txt")
    [ "$state" = active ] && [ "$n" = 0 ] || { echo "while held: $state, NRestarts=$n"; return 1; }
    [ "$said" = "$held" ] || { echo "while held it said: $(lines | head -n 4 | tr '\n' '|')"; return 1; }
    [ "$status" = "panel waiting: /dev/i2c-1 is held by PID $holder (flock); ${status#*; }" ] &&
        echo "$status" | grep -q '; 48\.3 .*C, fan 50 %$' || { echo "status while held: '$status'"; return 1; }
    [ "$writes" = 0 ] || { echo "while held: $writes panel writes"; return 1; }
    on_curve "$r" 50 || { echo "while held the fan pin is off the curve: $r"; return 1; }
    [ -n "$took" ] || { echo "no panel write within 30 s after the holder ended"; return 1; }
    [ "$(prop MainPID)" = "$pid" ] && [ "$(prop NRestarts)" = 0 ] ||
        { echo "after the holder ended: pid $pid -> $(prop MainPID), NRestarts=$(prop NRestarts): not the waiting process that took over"; return 1; }
    lines | grep -qxF "oled-fan-monitor: /dev/i2c-1 is free; the panel starts" ||
        { echo "no line that the panel starts: $(lines | grep oled-fan-monitor | tr '\n' '|')"; return 1; }
    echo "while held: active, '$status', no panel write, the fan pin $r; the first panel write $took ms after the holder ended, same process"
}

# The namespace's journald killed (as its watchdog or the OOM killer would):
# it comes back by itself and the running service's later lines reach the
# journal again, whole, without the service restarting.
journal_killed() {
    wait_lines 4 >/dev/null
    local inv jd0 jd1 t
    inv=$(prop InvocationID)
    jd0=$(systemctl show -p MainPID --value systemd-journald@oled-fan-monitor.service)
    systemctl kill -s KILL systemd-journald@oled-fan-monitor.service
    t=$(date +%s)
    sleep 8
    local after bad i
    # Three cycles' lines after the kill, however long a starved guest
    # takes for them (up to a minute more).
    for i in $(seq 1 60); do
        after=$(journalctl --namespace=oled-fan-monitor -o cat "_SYSTEMD_INVOCATION_ID=$inv" --since "@$((t + 1))")
        [ "$(echo "$after" | grep -c '^temp:48.31$')" -ge 3 ] && break
        sleep 1
    done
    jd1=$(systemctl show -p MainPID --value systemd-journald@oled-fan-monitor.service)
    bad=$(echo "$after" | grep -Evx 'temp:48\.31|eth0|speed:50 %|pwm:8' | head -n 3)
    [ "$(prop InvocationID)" = "$inv" ] || { echo "the service was restarted"; return 1; }
    [ "${jd1:-0}" != 0 ] && [ "$jd1" != "$jd0" ] ||
        { echo "its journald is $(systemctl is-active systemd-journald@oled-fan-monitor.service) (pid $jd0 -> ${jd1:-0})"; return 1; }
    [ "$(echo "$after" | grep -c '^temp:48.31$')" -ge 3 ] ||
        { echo "$(echo "$after" | grep -c .) lines of the service reached the journal after the kill"; return 1; }
    [ -z "$bad" ] || { echo "lines after the kill not whole: $(echo "$bad" | tr '\n' '|')"; return 1; }
    echo "journald pid $jd0 killed, back as $jd1; $(echo "$after" | wc -l) whole lines of the same run after it"
}

fan_curve() {
    local bad="" report="" temp want r
    for pair in 30000:40 48312:50 57000:90 65000:100; do
        temp=${pair%:*}
        want=${pair#*:}
        echo "$temp" >"$thermal"
        # Two cycles: one to read the new temperature, one whole period at it.
        wait_lines 0 >/dev/null
        local n
        n=$(lines | wc -l)
        for _ in $(seq 1 20); do
            [ "$(lines | tail -n +$((n + 1)) | grep -c "^speed:$want %")" -ge 1 ] && break
            sleep 0.5
        done
        sleep 1.2
        r=$(read_pin 0)
        # A second reading at the same temperature: a loaded host can hold
        # up the guest's PWM thread for a whole window.
        if ! on_curve "$r" "$want"; then
            local first=$r
            r="$(read_pin 0) (second reading, the first: $first)"
        fi
        report="$report; $((temp / 1000)).$(printf %03d $((temp % 1000))) C: $r"
        on_curve "$r" "$want" || bad="$bad $temp"
    done
    echo 48312 >"$thermal"
    echo "${report#; }" | tr ';' '\n'
    [ -z "$bad" ] || { echo "off the curve at:$bad${report}"; return 1; }
    echo "100 Hz and the duty within 5 points at 30, 48.312 and 57 C, steady high at 65 C${report}"
}

stays_up() {
    local since entered
    # A unit that never became active has no time to count from.
    entered=$(prop ActiveEnterTimestamp)
    [ -n "$entered" ] || { echo "never active"; return 1; }
    since=$(($(date +%s) - $(date -d "$entered" +%s)))
    [ "$since" -lt 60 ] && sleep $((60 - since))
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active at 60 s"; return 1; }
    [ "$(prop NRestarts)" = 0 ] || { echo "NRestarts=$(prop NRestarts)"; return 1; }
    local bad
    bad=$(journalctl --namespace='*' -b -u "$unit" -o cat | grep -Ei "seccomp|SIGSYS|status=31|permission denied|operation not permitted|couldn't stat|gpiochip4")
    [ -z "$bad" ] || { echo "the journal says: $(echo "$bad" | head -n 3 | tr '\n' '|')"; return 1; }
    echo "active after 60 s, NRestarts=0, no kill, denial or missing-device line in the journal"
}

exposure() {
    local report score
    report=$(systemd-analyze security "$unit" 2>&1)
    echo "$report" >"$out/security.txt"
    score=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    [ -n "$score" ] || { echo "no score in systemd-analyze security's report"; return 1; }
    # The unit's score, as the unit check holds it: a lost hardening line shows.
    awk -v s="$score" 'BEGIN { exit !(s <= 1.0) }' || { echo "exposure $score, above 1.0"; return 1; }
    echo "systemd-analyze security: $score (at most 1.0)"
}

# A Raspberry Pi's chips made of gpio-sim devices, one chip each, so that
# each takes the lowest free number as it comes: "LABEL:LINES[:NAMED]" in
# order, NAMED naming the header's lines as a Pi's device tree does (line
# 18 GPIO18). Placeholders hold 0 to FIRST-1 while they come, then go.
pi_chips() { # FIRST CHIP...
    local first=$1 i=0 chip dev label n named l
    shift
    if [ "$first" -gt 0 ]; then
        mkdir "$gs/ofm-hold"
        for l in $(seq 0 $((first - 1))); do
            mkdir "$gs/ofm-hold/bank$l"
            echo 1 >"$gs/ofm-hold/bank$l/num_lines"
        done
        echo 1 >"$gs/ofm-hold/live"
    fi
    for chip in "$@"; do
        IFS=: read -r label n named <<<"$chip"
        dev=$gs/ofm-pi$i
        mkdir -p "$dev/bank0"
        echo "$n" >"$dev/bank0/num_lines"
        echo "$label" >"$dev/bank0/label"
        if [ -n "$named" ]; then
            for l in $(seq 2 27); do
                mkdir "$dev/bank0/line$l"
                echo "GPIO$l" >"$dev/bank0/line$l/name"
            done
        fi
        echo 1 >"$dev/live"
        i=$((i + 1))
    done
    pi_chips_drop ofm-hold
    udevadm settle
}
pi_chips_drop() { # DEVICE...: gone, with their banks and lines
    local d
    for d in "$@"; do
        [ -d "$gs/$d" ] || continue
        echo 0 >"$gs/$d/live"
        rmdir "$gs/$d"/bank*/line* 2>/dev/null || true
        rmdir "$gs/$d"/bank* "$gs/$d"
    done
}
# The chip and offset of every line that is requested: "gpiochipN:OFFSET" a line.
lines_held() { awk -f "$lib/lines_held.awk" /sys/kernel/debug/gpio; }
# The Pi's chips, "Raspberry Pi ..." in the service's cpuinfo: the start
# line, and line 18 of HEADER on the curve and no other line held.
pi_board() { # CPUINFO WANT_LINE FIRST CHIP...
    local cpuinfo=$1 want=$2 first=$3
    shift 3
    local d=/run/systemd/system/$unit.service.d
    systemctl stop "$unit"
    echo 0 >"$board/live"
    pi_chips "$first" "$@"
    local header="" name base dev
    for dev in "$gs"/ofm-pi*; do
        [ "$(cat "$dev/bank0/label")" = pinctrl-rp1 ] && header=$(cat "$dev/bank0/chip_name")
    done
    mkdir -p "$d"
    printf '[Service]\nBindReadOnlyPaths=%s:/proc/cpuinfo\n' "$cpuinfo" >"$d/pi.conf"
    systemctl daemon-reload
    systemctl start "$unit"
    local got r held chips
    got=$(wait_lines 6)
    sleep 1
    base=$(sed -n "s/^$header: GPIOs \([0-9]*\)-.*/\1/p" /sys/kernel/debug/gpio)
    r=$("$lib/pin_trace" "$tracing/instances/ofm-pin" $((base + 18)) \
        "$(echo /sys/devices/platform/gpio-sim.*/"$header"/sim_gpio18/value)" 2)
    held=$(lines_held | sort | tr '\n' ' ')
    chips=$(for c in /sys/bus/gpio/devices/gpiochip*; do echo "${c##*/}"; done | sort -V | tr '\n' ' ')
    systemctl stop "$unit"
    rm -r "$d"
    systemctl daemon-reload
    # shellcheck disable=SC2046 # the device names: no blanks
    pi_chips_drop $(cd "$gs" && ls -d ofm-pi*)
    echo 1 >"$board/live"
    udevadm settle
    systemctl start "$unit"
    name=$(echo "$got" | head -n 1)
    [ "$name" = "$want" ] || { echo "first line '$name', not '$want' (chips: $chips)"; return 1; }
    [ "$held" = "$header:18 " ] || { echo "lines held: $held(chips: $chips)"; return 1; }
    on_curve "$r" 50 || { echo "$header line 18: $r"; return 1; }
    echo "chips ${chips% }; '$name'; only $header line 18 held: $r"
}
soc_chips=("gpio-brcmstb@107d508500:32" "gpio-brcmstb@107d508520:4"
    "gpio-brcmstb@107d517c00:17" "gpio-brcmstb@107d517c20:6")
# A Pi 5 on a kernel from 6.12.96: no chip 0 or 4, the SoC's at 11-14 and
# RP1 at 15.
pi5_new_numbering() {
    pi_board "$lib/cpuinfo-pi5" "open gpiochip15 [pinctrl-rp1] (54 lines), line 18" 11 \
        "${soc_chips[@]}" "pinctrl-rp1:54:named"
}
# A CM5 before 6.6.45: the SoC's chips at 0-3, RP1 at 4; its cpuinfo names
# no "Pi 5", so the board model points at chip 0, the SoC's.
cm5_old_numbering() {
    sed 's/Raspberry Pi 5 Model B Rev 1.0/Raspberry Pi Compute Module 5 Rev 1.0/' "$lib/cpuinfo-pi5" >/run/ofm-cpuinfo-cm5
    pi_board /run/ofm-cpuinfo-cm5 "open gpiochip4 [pinctrl-rp1] (54 lines), line 18" 0 \
        "${soc_chips[@]}" "pinctrl-rp1:54:named"
}
# A CM5 with an I2C GPIO expander at chip 0, where its board model points:
# the expander says nothing of what it is, so on a Pi it is passed over,
# and RP1 after the SoC's chips is the one driven.
cm5_expander_at_0() {
    sed 's/Raspberry Pi 5 Model B Rev 1.0/Raspberry Pi Compute Module 5 Rev 1.0/' "$lib/cpuinfo-pi5" >/run/ofm-cpuinfo-cm5-expander
    pi_board /run/ofm-cpuinfo-cm5-expander "open gpiochip5 [pinctrl-rp1] (54 lines), line 18" 0 \
        "1-0022:24" "${soc_chips[@]}" "pinctrl-rp1:54:named"
}

thermal_removed() {
    wait_lines 2 >/dev/null
    local n got
    n=$(lines | wc -l)
    rm "$thermal"
    sleep 2.5
    got=$(lines | tail -n +$((n + 1)))
    echo 48312 >"$thermal"
    sleep 2.5
    local after
    after=$(lines | tail -n +$((n + 1)))
    echo "$got" | grep -A3 -x 'Failed to open temp path!' | grep -qx 'Failed to read temp' ||
        { echo "no failure lines: $(echo "$got" | tr '\n' '|')"; return 1; }
    echo "$got" | grep -qx 'temp:100.00' && echo "$got" | grep -qx 'speed:100 %' ||
        { echo "not 100.00 and full speed: $(echo "$got" | tr '\n' '|')"; return 1; }
    [ "$(echo "$after" | tail -n 4 | head -n 1)" = temp:48.31 ] ||
        { echo "not back to 48.31: $(echo "$after" | tail -n 4 | tr '\n' '|')"; return 1; }
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active"; return 1; }
    # Found among the routine lines as the README says.
    local found
    found=$(journalctl --namespace=oled-fan-monitor -u oled-fan-monitor -o cat -g 'fail|not determine|pwm:-' | sort | uniq -c)
    echo "$found" | grep -q ' Failed to open temp path!$' && echo "$found" | grep -q ' Failed to read temp$' &&
        ! echo "$found" | grep -Eqv ' (Failed to open temp path!|Failed to read temp)$' ||
        { echo "the README's search for failures finds: $(echo "$found" | tr '\n' '|')"; return 1; }
    echo "Failed to open temp path!, Failed to read temp, temp:100.00, speed:100 %; back to temp:48.31 once restored; the README's search finds the two failure lines alone"
}

gpio_absent() {
    systemctl stop "$unit"
    echo 0 >"$board/live"
    trace_clear
    systemctl start "$unit"
    local got
    got=$(wait_lines 6)
    local writes
    writes=$(wait_writes 1074)
    local active
    active=$(systemctl is-active "$unit")
    systemctl stop "$unit"
    echo 1 >"$board/live"
    udevadm settle
    systemctl start "$unit"
    [ "$(echo "$got" | head -n 2 | tr '\n' '|')" = "no GPIO chip is the header's: none found|gpiochip0 open failed|" ] ||
        { echo "first lines '$(echo "$got" | head -n 2 | tr '\n' '|')'"; return 1; }
    local pwm
    pwm=$(echo "$got" | grep '^pwm:' | sort -u | tr '\n' ' ')
    echo "$pwm" | grep -q '^pwm:-[0-9]* $' || { echo "pwm lines: $pwm"; return 1; }
    [ "$active" = active ] || { echo "not active"; return 1; }
    [ "$writes" -ge 1074 ] || { echo "the panel got only $writes writes"; return 1; }
    echo "no GPIO chip is the header's: none found, gpiochip0 open failed, then $pwm every cycle; still active, the panel driven ($writes writes)"
}

# No /dev/i2c-1 at the start (I2C not switched on): the service is ready at
# once and drives the fan, says why the panel is dark, and lights it in the
# same process once the bus appears.
i2c_absent() {
    systemctl stop "$unit"
    rmmod i2c_stub
    trace_clear
    local t0=$SECONDS
    systemctl start "$unit"
    local took=$((SECONDS - t0)) missing="oled-fan-monitor: /dev/i2c-1 missing: is I2C switched on? The fan runs; the panel starts once it appears"
    local got r status pid writes
    got=$(wait_lines 6)
    r=$(read_pin 0)
    status=$(prop StatusText)
    pid=$(prop MainPID)
    writes=$(panel_writes "$tracing/trace")
    modprobe i2c-stub chip_addr=0x3c
    udevadm settle
    local lit
    lit=$(wait_writes 1074 60)
    [ "$took" -lt 30 ] || { echo "systemctl start took $took s: it waited for the bus"; return 1; }
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active"; return 1; }
    [ "$(echo "$got" | head -n 3 | tr '\n' '|')" = "$missing|open pi gpiochip|pwm:9|" ] || { echo "lines: $(echo "$got" | head -n 3 | tr '\n' '|')"; return 1; }
    [ "$writes" = 0 ] || { echo "$writes writes on a bus that is not there"; return 1; }
    on_curve "$r" 50 || { echo "the fan pin without the bus: $r"; return 1; }
    echo "$status" | grep -q '^panel: /dev/i2c-1 missing: is I2C switched on?; 48\.3 .*C, fan 50 %$' || { echo "status: '$status'"; return 1; }
    [ "$lit" -ge 1074 ] || { echo "only $lit panel writes after the bus appeared"; return 1; }
    [ "$(prop MainPID)" = "$pid" ] && [ "$(prop NRestarts)" = 0 ] || { echo "restarted when the bus came"; return 1; }
    lines | grep -qxF "oled-fan-monitor: /dev/i2c-1 is free; the panel starts" || { echo "no line that the panel starts"; return 1; }
    echo "active $took s after start, '$status', the fan pin $r; the bus loaded later: $lit panel writes from the same process"
}

# The stub, the panel, moved to ADDRESS with the service stopped.
stub_at() {
    systemctl stop "$unit"
    rmmod i2c_stub
    modprobe i2c-stub chip_addr="$1"
    udevadm settle
}

panel_elsewhere() {
    stub_at 0x3d
    trace_clear
    systemctl start "$unit"
    local got
    got=$(wait_lines 6)
    wait_writes 1074 >/dev/null
    cat "$tracing/trace" >"$out/trace-elsewhere.txt"
    local active
    active=$(systemctl is-active "$unit")
    stub_at 0x3c
    systemctl start "$unit"
    local tried ok
    tried=$(grep -c 'smbus_write: i2c-1 a=03c ' "$out/trace-elsewhere.txt")
    ok=$(grep 'smbus_result: i2c-1 a=03c ' "$out/trace-elsewhere.txt" | grep -c 'res=[0-9]')
    [ "$active" = active ] || { echo "not active"; return 1; }
    [ "$(echo "$got" | head -n 2 | tr '\n' ' ')" = "open pi gpiochip pwm:9 " ] || { echo "lines: $(echo "$got" | head -n 3 | tr '\n' '|')"; return 1; }
    [ "$tried" -ge 1074 ] && [ "$ok" = 0 ] || { echo "$tried writes to 0x3c, $ok of them answered"; return 1; }
    echo "the device at 0x3d: $tried writes to 0x3c, none answered; console lines as usual, still active"
}

# The package's own settings file, edited as a user would: the fan on line
# 17. The panel's settings of the same file are checked with the panel.
conffile_settings() {
    local conf=/etc/oled-fan-monitor.conf got r old
    cp "$conf" "$state/conf-packaged"
    sed -i 's/^#pin = 18$/pin = 17/' "$conf"
    grep -qx 'pin = 17' "$conf" || { echo "the packaged file has no '#pin = 18' line"; cp "$state/conf-packaged" "$conf"; return 1; }
    /usr/bin/oled-fan-monitor --check-config >"$out/check-config.txt" 2>&1 ||
        { echo "--check-config: $(tr '\n' '|' <"$out/check-config.txt")"; cp "$state/conf-packaged" "$conf"; return 1; }
    systemctl restart "$unit"
    got=$(wait_lines 6)
    sleep 1.2
    r=$(read_pin 0 17)
    on_curve "$r" 50 || { local first=$r; r="$(read_pin 0 17) (second reading, the first: $first)"; }
    old=$(read_pin 0 18)
    cp "$state/conf-packaged" "$conf"
    systemctl restart "$unit"
    [ "$(echo "$got" | head -n 2 | tr '\n' ' ')" = "open pi gpiochip pwm:9 " ] || { echo "lines: $(echo "$got" | head -n 3 | tr '\n' '|')"; return 1; }
    on_curve "$r" 50 || { echo "line 17: $r"; return 1; }
    echo "$old" | grep -q 'edges=0' || { echo "line 18 still driven: $old"; return 1; }
    echo "pin = 17 in the packaged file, --check-config: $(cat "$out/check-config.txt"); line 17: $r; line 18 left alone"
}

# The kick never holds the fan below its curve: a kick of 60 % for 60 s and
# a curve to 100 % at 45 C in the packaged file, the temperature going 30,
# 42, 80 C. Within the kick's minute the journal says speed:100 % at 80 C.
# The packaged file back after. About 10 s.
kick_under_curve() {
    local conf=/etc/oled-fan-monitor.conf seen="" step temp want n i got
    cp "$conf" "$state/conf-kick"
    sed -i 's/^#curve = .*/curve = 0 40:30 45:100/; s/^#kick_duty = 0$/kick_duty = 60/; s/^#kick_seconds = 1$/kick_seconds = 60/' "$conf"
    if ! grep -qx 'curve = 0 40:30 45:100' "$conf" || ! grep -qx 'kick_duty = 60' "$conf" ||
        ! grep -qx 'kick_seconds = 60' "$conf"; then
        cp "$state/conf-kick" "$conf"
        echo "the packaged file has no '#curve', '#kick_duty = 0' or '#kick_seconds = 1' line"
        return 1
    fi
    echo 30000 >"$thermal"
    systemctl restart "$unit"
    for step in 30000:0 42000:60 80000:100; do
        temp=${step%:*} want=${step#*:}
        echo "$temp" >"$thermal"
        n=$(lines | wc -l)
        got=""
        for i in $(seq 1 30); do
            got=$(lines | tail -n +$((n + 1)) | grep '^speed:' | tail -n 1)
            [ "$got" = "speed:$want %" ] && break
            sleep 0.5
        done
        seen="$seen; $((temp / 1000)) C: ${got:-no speed line}"
        [ "$got" = "speed:$want %" ] || break
    done
    cp "$state/conf-kick" "$conf"
    echo 48312 >"$thermal"
    systemctl restart "$unit"
    [ "$got" = "speed:$want %" ] || { echo "at $((temp / 1000)) C not speed:$want % within 15 s${seen}"; return 1; }
    echo "kick 60 % for 60 s, curve 0 40:30 45:100${seen}"
}

# A 0x3D panel upside down in a case, on the compact link, set in the
# package's conffile as a user would (the three lines uncommented and
# changed): the stub moves to 0x3d, and the service's frames go to the
# host's replay (trace-fitted.txt, replay_fitted) against the upside-down
# golden picture. The packaged file and the stub at 0x3c are put back
# after. About 10 s.
panel_fitted() {
    local conf=/etc/oled-fan-monitor.conf active
    [ -f "$conf" ] || { echo "no $conf in the package"; return 1; }
    cp "$conf" "$out/conf-shipped"
    sed -i 's/^#address = 0x3C$/address = 0x3D/; s/^#rotation = 0$/rotation = 180/; s/^#link = described$/link = compact/' "$conf"
    grep -qx 'address = 0x3D' "$conf" && grep -qx 'rotation = 180' "$conf" && grep -qx 'link = compact' "$conf" ||
        { echo "the packaged file has no '#address = 0x3C', '#rotation = 0' or '#link = described' line"; cp "$out/conf-shipped" "$conf"; return 1; }
    /usr/bin/oled-fan-monitor --check-config >"$out/check-config-panel.txt" 2>&1 ||
        { echo "--check-config: $(tr '\n' '|' <"$out/check-config-panel.txt")"; cp "$out/conf-shipped" "$conf"; return 1; }
    stub_at 0x3d
    trace_clear
    systemctl start "$unit"
    wait_lines 6 >/dev/null
    sleep 3
    cat "$tracing/trace" >"$out/trace-fitted.txt"
    active=$(systemctl is-active "$unit")
    cp "$out/conf-shipped" "$conf"
    stub_at 0x3c
    systemctl start "$unit"
    [ "$active" = active ] || { echo "not active with the panel fitted"; return 1; }
    echo "address = 0x3D, rotation = 180 and link = compact in the packaged file; $(grep -c 'smbus_write: i2c-1 a=03d ' "$out/trace-fitted.txt") writes to 0x3d traced"
}

kill_9() {
    local n0 t0
    n0=$(prop NRestarts)
    t0=$(date +%s.%N)
    systemctl kill -s KILL "$unit"
    sleep 1
    local mid
    mid=$(systemctl is-active "$unit")
    wait_active 60
    local t1
    t1=$(date +%s.%N)
    local n1
    n1=$(prop NRestarts)
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not restarted"; return 1; }
    [ "$n1" = $((n0 + 1)) ] || { echo "NRestarts went from $n0 to $n1"; return 1; }
    local secs
    secs=$(echo "$t1 - $t0" | bc -l)
    # Not before the unit's RestartSec=5; how much later is the host's.
    awk -v s="$secs" 'BEGIN { exit !(s >= 5) }' || { echo "active again after $secs s, before RestartSec"; return 1; }
    echo "$mid after the kill, active again after $(printf %.1f "$secs") s, NRestarts $n0 -> $n1"
}

restarts_in_a_row() {
    # Right after the kill's automatic restart: six starts within systemd's
    # default start-limit interval.
    local i
    for i in 1 2 3 4 5; do
        systemctl restart "$unit" || { echo "restart $i failed: $(prop Result)"; return 1; }
    done
    sleep 3
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active: $(prop Result)"; return 1; }
    [ "$(wait_lines 2 | head -n 2 | tr '\n' ' ')" = "open pi gpiochip pwm:9 " ] || { echo "lines after the fifth"; return 1; }
    echo "five restarts in a row; active, the fifth start's lines as usual"
}

second_instance() {
    wait_lines 2 >/dev/null
    local pid0 n0 rc=0 err
    pid0=$(prop MainPID)
    sleep 1
    trace_clear
    err=$(timeout 10 /usr/bin/oled-fan-monitor 2>&1 >"$out/second-out.txt") || rc=$?
    sleep 3
    wait_writes 1048 >/dev/null
    cat "$tracing/trace" >"$out/trace-second.txt"
    local writes cmds
    writes=$(panel_writes "$out/trace-second.txt")
    # Display-off or charge pump off sent by anyone while the service runs.
    cmds=$(grep -E 'smbus_write: i2c-1 a=03c f=[0-9a-f]+ c=0 ' "$out/trace-second.txt" | grep -Ec '[[-](ae|8d)\]$')
    [ "$rc" = 1 ] || { echo "the second instance's status is $rc, not 1"; return 1; }
    [ "$(echo "$err" | wc -l)" = 1 ] && echo "$err" | grep -q 'another monitor holds /dev/i2c-1' ||
        { echo "the second instance said: $(echo "$err" | tr '\n' '|')"; return 1; }
    [ ! -s "$out/second-out.txt" ] || { echo "the second instance printed console lines"; return 1; }
    [ "$cmds" = 0 ] || { echo "$cmds display-off or charge-pump commands on the bus"; return 1; }
    [ "$writes" -ge 1048 ] || { echo "the service sent only $writes panel writes meanwhile"; return 1; }
    [ "$(prop MainPID)" = "$pid0" ] && [ "$(systemctl is-active "$unit")" = active ] ||
        { echo "the service changed: pid $pid0 -> $(prop MainPID), $(systemctl is-active "$unit")"; return 1; }
    echo "a second instance by hand: status 1, '$err'; the service's frames go on ($writes writes since), no display-off"
}

life_cycle() {
    local pid0 pid1 exe
    wait_active 30
    pid0=$(prop MainPID)
    # A user's edit of the settings, which the upgrade keeps without asking.
    echo '# edited here' >>/etc/oled-fan-monitor.conf
    apt-get install -y /root/debs-upgrade/oled-fan-monitor_*.deb >"$out/upgrade.log" 2>&1 ||
        { echo "the upgrade failed"; return 1; }
    [ "$(tail -n 1 /etc/oled-fan-monitor.conf)" = '# edited here' ] ||
        { echo "the upgrade replaced the edited /etc/oled-fan-monitor.conf"; return 1; }
    wait_active 15
    pid1=$(prop MainPID)
    exe=$(readlink "/proc/$pid1/exe")
    [ "$pid1" != "$pid0" ] && [ "$exe" = /usr/bin/oled-fan-monitor ] ||
        { echo "after the upgrade: pid $pid0 -> $pid1, running $exe"; return 1; }
    trace_clear
    apt-get remove -y oled-fan-monitor >"$out/remove.log" 2>&1 || { echo "apt-get remove failed"; return 1; }
    sleep 0.5
    local last
    last=$(grep -E 'smbus_write: i2c-1 a=03c f=[0-9a-f]+ c=0 ' "$tracing/trace" | tail -n 1)
    echo "$last" | grep -Eq '[[-]ae\]$' || { echo "after remove the panel's last command is '${last##*c=}', not display-off"; return 1; }
    # Longer than RestartSec: nothing comes back.
    sleep 7
    ! pgrep -f '^/usr/bin/oled-fan-monitor' >/dev/null || { echo "still running after remove"; return 1; }
    local loops
    loops=$(journalctl --namespace='*' -b -u "$unit" -o cat | grep -c '203/EXEC')
    [ "$loops" = 0 ] || { echo "$loops restarts of a missing program"; return 1; }
    [ -L "/etc/systemd/system/multi-user.target.wants/$unit.service" ] ||
        { echo "remove took the enablement (only purge should)"; return 1; }
    [ -z "$(find /etc/udev/rules.d -name '60-oled-fan-monitor-*')" ] || { echo "remove left the device rules"; return 1; }
    apt-get purge -y oled-fan-monitor >"$out/purge.log" 2>&1 || { echo "apt-get purge failed"; return 1; }
    local left
    left=$(find /etc/systemd/system -name "$unit.service" | tr '\n' ' ')
    [ -z "$left" ] || { echo "links left after purge: $left"; return 1; }
    # Nothing of the namespace left running or on disk.
    local ns
    ns=$(systemctl is-active systemd-journald@oled-fan-monitor.service systemd-journald@oled-fan-monitor.socket \
        systemd-journald-varlink@oled-fan-monitor.socket | tr '\n' ' ')
    left=$(find /var/log/journal /run/log/journal -maxdepth 1 -name '*.oled-fan-monitor' | tr '\n' ' ')
    [ -z "$left" ] || { echo "left after purge: $left"; return 1; }
    ! echo "$ns" | grep -qw active || { echo "after purge the namespace's journald and sockets are: $ns"; return 1; }
    [ ! -e /etc/oled-fan-monitor.conf ] || { echo "purge left /etc/oled-fan-monitor.conf"; return 1; }
    apt-get install -y /root/debs/oled-fan-monitor_*.deb >"$out/reinstall.log" 2>&1 || { echo "install again failed"; return 1; }
    local enabled active
    enabled=$(systemctl is-enabled "$unit")
    active=$(systemctl is-active "$unit")
    [ "$enabled" = disabled ] && [ "$active" = inactive ] || { echo "installed again: $enabled, $active"; return 1; }
    echo "upgrade restarted it (pid $pid0 -> $pid1, the new program) and kept the edited settings; remove stopped it with display-off, no restart, enablement kept, device rules gone; purge left no link, no settings, no journal directory, no journald of its namespace; installed again: disabled, inactive"
}

group_missing() {
    systemctl stop "$unit"
    cp /etc/group /etc/gshadow "$state/"
    groupdel i2c
    systemctl reset-failed "$unit" 2>/dev/null
    systemctl start "$unit"
    sleep 12
    local st status n
    st=$(systemctl is-active "$unit")
    status=$(systemctl status "$unit" 2>&1 | grep -m1 -E 'status=')
    n=$(prop NRestarts)
    cp "$state/group" "$state/gshadow" /etc/
    udevadm trigger --action=change --subsystem-match=i2c-dev
    udevadm settle
    systemctl reset-failed "$unit"
    systemctl start "$unit"
    [ "$st" = failed ] || { echo "state $st 12 s after start without the i2c group"; return 1; }
    [ "$n" = 0 ] || { echo "NRestarts=$n: it retried"; return 1; }
    echo "$status" | grep -q '216/GROUP' || { echo "status says: $status"; return 1; }
    echo "failed once, no retry; systemctl status:$(echo "$status" | sed 's/^ *//; s/^/ /')"
}

clean_stop() {
    wait_lines 2 >/dev/null
    trace_clear
    systemctl stop "$unit"
    sleep 0.5
    local last
    last=$(grep -E 'smbus_write: i2c-1 a=03c f=[0-9a-f]+ c=0 ' "$tracing/trace" | tail -n 1)
    [ -n "$last" ] || { echo "no command reached the panel when the service stopped: no display-off"; return 1; }
    echo "$last" | grep -Eq '[[-]ae\]$' ||
        { echo "the panel's last command is ${last##*c=}, not display-off (ae)"; return 1; }
    echo "the panel's last command is display-off"
}

# The bus comes late at boot: the service starts without waiting for it,
# drives the fan, and the same process lights the panel once it is there.
boot_race() {
    # Started by the boot alone, through what enable hooked into the default
    # target, as on a Lite system.
    [ "$(systemctl get-default)" = multi-user.target ] || { echo "the guest boots to $(systemctl get-default)"; return 1; }
    wait_active 150 || { echo "the boot did not start it: $(prop ActiveState), WantedBy of the unit: $(prop WantedBy)"; return 1; }
    local got writes
    got=$(wait_lines 6 60)
    wait_writes 1074 >/dev/null
    cat "$tracing/trace" >"$out/trace-boot-race.txt"
    writes=$(panel_writes "$out/trace-boot-race.txt")
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active: $(prop ActiveState)"; return 1; }
    [ "$(prop NRestarts)" = 0 ] || { echo "NRestarts=$(prop NRestarts)"; return 1; }
    [ "$writes" -ge 1074 ] || { echo "only $writes panel writes: the first frame did not reach the bus"; return 1; }
    local bad
    bad=$(journalctl --namespace='*' -b -u "$unit" -o cat | grep -Ei "couldn't stat|gpiochip4")
    [ -z "$bad" ] || { echo "the journal says: $bad"; return 1; }
    local bus svc how
    bus=$(systemctl show -p ActiveEnterTimestampMonotonic --value 'dev-i2c\x2d1.device')
    svc=$(prop ExecMainStartTimestampMonotonic)
    if [ "$svc" -lt "$bus" ]; then
        all_lines | grep -q '^oled-fan-monitor: /dev/i2c-1 missing: ' && all_lines | grep -qx 'oled-fan-monitor: /dev/i2c-1 is free; the panel starts' ||
            { echo "started before the bus, without its two lines: $(all_lines | grep oled-fan-monitor | tr '\n' '|')"; return 1; }
        how="the service $(echo "($bus - $svc) / 1000" | bc) ms before it, the panel lit by the same process"
    else
        how="the service $(echo "($svc - $bus) / 1000" | bc) ms later"
    fi
    echo "bus 1 came $(echo "scale=1; $bus / 1000000" | bc) s after boot, $how, $writes panel writes, no restart"
}

# --- the table

systemctl is-system-running --wait >/dev/null
if [ ! -e "$state/late-i2c" ]; then
    : >"$out/results"
    say "boot 1: $(uname -r), systemd $(systemctl --version | awk 'NR == 1 {print $2}'), $(nproc) CPUs"
    check "guest devices" kernel_devices
    check "apt install of the package" install_package
    check "lgpio calls in the guest" lgpio_calls
    check "active 10 s after enable --now" start_enabled
    check "journal holds the console lines" journal_text
    check "systemctl status shows the status line" status_shown
    check "CPU per thread and memory" cpu_and_memory
    check "journal: disk writes and journald's CPU" journal_cost
    check "fan pin on the curve" fan_curve
    check "active after 60 s, no restart" stays_up
    check "exposure" exposure
    check "Pi 5, kernel 6.12.96: RP1 at chip 15" pi5_new_numbering
    check "CM5, kernel before 6.6.45: RP1 at chip 4" cm5_old_numbering
    check "CM5 with an I2C expander at chip 0: RP1 at chip 5" cm5_expander_at_0
    check "fault: thermal file removed and restored" thermal_removed
    check "fault: GPIO chip absent at start" gpio_absent
    check "fault: I2C bus absent at start" i2c_absent
    check "fault: panel at another address" panel_elsewhere
    check "settings: the packaged file edited, the fan on line 17" conffile_settings
    check "settings: the packaged file edited, a 0x3D panel upside down on the compact link" panel_fitted
    check "settings: a kick of a minute under a curve that rises past it" kick_under_curve
    check "fault: kill -9" kill_9
    check "fault: five restarts in a row" restarts_in_a_row
    check "fault: a second instance by hand" second_instance
    check "fault: another holder of the bus lock" lock_holder
    check "fault: i2c group missing" group_missing
    check "fault: the namespace's journald cannot start" journal_broken
    check "fault: the namespace's journald killed" journal_killed
    check "fault: systemctl stop" clean_stop
    check "fault: kill -STOP, the watchdog restarts it" watchdog_restart
    check "systemctl reload: a new curve, the panel lit" reload_curve
    # The unit stays enabled; the next boot brings the bus late.
    touch "$state/late-i2c"
    sync
    systemctl reboot
else
    say "boot 2: I2C bus 1 appears 6 s after the board is set up"
    check "boot race: the I2C bus comes late" boot_race
    check "package: upgrade, remove, purge, install again" life_cycle
    rm -f "$state/late-i2c"
    say "done"
    sync
    systemctl poweroff
fi
