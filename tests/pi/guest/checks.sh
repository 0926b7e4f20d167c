#!/bin/bash
# The checks on the emulated Pi, run once it is up. Each writes one line to
# $out/results ("ok   NAME: detail", "FAIL NAME: detail", "skip NAME: why")
# and to the console. Lines starting "OFM-PIN" ask the host to time the fan
# pin's edges from QEMU's trace while this side sits still; "OFM-DONE" says
# the results are on disk. The host reads $out from the image afterwards.
set -uo pipefail
lib=/usr/local/lib/ofm-pitest
# shellcheck source=../../guest_checks.sh
. "$lib/guest_checks.sh" /var/lib/ofm-pitest
run=/run/ofm-pitest
zone=/sys/class/thermal/thermal_zone0
# The emulated Pi 4 (BCM2711, tests/pi4/): another GPIO block, no thermal
# sensor, and the panel's bus BSC1 by the aliases the host set.
soc=bcm2835 gpio_lines=54
if tr '\0' '\n' </proc/device-tree/compatible 2>/dev/null | grep -qx 'brcm,bcm2711'; then
    soc=bcm2711 gpio_lines=58
fi
# Seconds of each window of the bill, with the service and without: the
# Pi 3's is the figure the guide gives, the Pi 4's a shorter look. And how
# long each duty of the fan curve is held while the host reads the pin: up
# to three timings on the Pi 3, two samplings of about 2 s on the Pi 4.
if [ "$soc" = bcm2835 ]; then
    window=${OFM_PI_WINDOW:-45} hold=8
else
    window=${OFM_PI_WINDOW:-15} hold=5
fi

# The service's journal may live in a namespace of its own.
journal() { journalctl --namespace='*' "$@"; }
wait_lines() { # N [SECONDS]: waits for N lines of the latest start, prints them
    for _ in $(seq 1 $((${2:-30} * 2))); do
        [ "$(lines | wc -l)" -ge "$1" ] && break
        sleep 0.5
    done
    lines
}
# The duty the curve gives for a temperature in degrees.
curve() { awk -v t="$1" 'BEGIN { print t < 40 ? 40 : t < 50 ? 50 : t < 55 ? 75 : t < 60 ? 90 : 100 }'; }
ticks() { awk '{ print $14 + $15 }' "$1"; } # utime + stime of /proc/.../stat
hz=$(getconf CLK_TCK)
ms_per_s() { awk -v d="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.1f", d * 1000 / hz / s }'; }
# Sectors written to the SD card since boot.
sectors() { awk '{ print $7 }' /sys/block/mmcblk0/stat; }

# --- the checks

booted() {
    local st
    st=$(systemctl is-system-running --wait)
    [ "$st" = running ] || { systemctl --failed --no-legend | head -n 5; echo "systemd is $st"; return 1; }
    echo "$(uname -r), systemd $(systemctl --version | awk 'NR == 1 {print $2}'), $(nproc) CPUs, running $(cut -d ' ' -f 1 /proc/uptime) s after boot"
}

devices() {
    local bad="" chip adapter drv
    chip=$(gpiodetect | grep '^gpiochip0 ')
    echo "$chip" | grep -q "\\[pinctrl-$soc\\] ($gpio_lines lines)" || bad="$bad gpiochip0 is '$chip';"
    [ -c /dev/i2c-1 ] || bad="$bad no /dev/i2c-1;"
    # On 6.12 the adapter has no device link: its driver is its parent's.
    adapter=$(readlink -f /sys/bus/i2c/devices/i2c-1)
    drv=$(basename "$(readlink -f "$(dirname "$adapter")/driver")")
    [ "$drv" = i2c-bcm2835 ] || bad="$bad i2c-1's driver is '$drv';"
    # BSC1, the header's pins 3 and 5, not BSC0 or a channel of its multiplexer.
    [ "$soc" = bcm2835 ] || [ "$(basename "$(dirname "$adapter")")" = fe804000.i2c ] ||
        bad="$bad i2c-1 is $(basename "$(dirname "$adapter")"), not fe804000.i2c;"
    i2cdetect -y 1 >"$out/i2cdetect.txt" 2>&1
    grep -q '^30:.* 3c' "$out/i2cdetect.txt" || bad="$bad nothing answers at 0x3c;"
    [ -z "$bad" ] || { echo "${bad% ;}"; return 1; }
    echo "gpiochip0 pinctrl-$soc with $gpio_lines lines, /dev/i2c-1 i2c-bcm2835 ($(basename "$(dirname "$adapter")")), 3c answers in i2cdetect -y 1"
}

install_package() {
    apt_install || return
    # Raspberry Pi OS has the groups and the devices' rules: the package
    # adds neither.
    local ours groups
    ours=$(find /etc/udev/rules.d -name '60-oled-fan-monitor-*' | tr '\n' ' ')
    [ -z "$ours" ] || { echo "device rules beside Raspberry Pi OS's own: $ours"; return 1; }
    groups="$(grep -c '^gpio:' /etc/group) $(grep -c '^i2c:' /etc/group)"
    [ "$groups" = "1 1" ] || { echo "gpio and i2c groups: $groups of each"; return 1; }
    echo "$(dpkg-query -W -f '${Package} ${Version} ${Architecture}' oled-fan-monitor); apt resolved Depends: $depends; no group or device rule of its own beside Raspberry Pi OS's"
}

manual_pages() {
    local p8 p5
    p8=$(MANWIDTH=80 man -P cat 8 oled-fan-monitor 2>&1) || { echo "man 8 oled-fan-monitor: $p8"; return 1; }
    p5=$(MANWIDTH=80 man -P cat 5 oled-fan-monitor.conf 2>&1) || { echo "man 5 oled-fan-monitor.conf: $p5"; return 1; }
    echo "$p8" | grep -q 'OLED-FAN-MONITOR(8)' || { echo "man 8 oled-fan-monitor shows: $(echo "$p8" | head -n 3 | tr '\n' '|')"; return 1; }
    echo "$p5" | grep -qi 'oled-fan-monitor.conf' || { echo "man 5 oled-fan-monitor.conf shows: $(echo "$p5" | head -n 3 | tr '\n' '|')"; return 1; }
    echo "man shows oled-fan-monitor(8) ($(echo "$p8" | wc -l) lines) and oled-fan-monitor.conf(5) ($(echo "$p5" | wc -l) lines)"
}

# lgpio alone, the same request as the program's on the same line, before
# the service holds it: the host times each duty (OFM-PIN ref) and holds the
# program's pin to these readings.
pwm_reference() {
    local bad="" want pid
    for want in 40 50 75 90; do
        "$lib/pwm_reference" 0 18 100 "$want" 10 >"$out/pwm-reference-$want.txt" 2>&1 &
        pid=$!
        sleep 1.2
        echo "OFM-PIN ref $want end" >/dev/console
        wait "$pid" || bad="$bad $want: $(tail -n 1 "$out/pwm-reference-$want.txt");"
    done
    [ -z "$bad" ] || { echo "the reference failed at${bad%;}"; return 1; }
    echo "line 18 of gpiochip0 claimed as an output, then lgTxPwm at 100 Hz and 40, 50, 75 and 90 % (the pin is measured on the host)"
}

journal_text() {
    start_lines_match 10 || return
    echo "$start_lines lines in order: open pi gpiochip, pwm:9, then temp:48.31, eth0, speed:50 %, pwm:8 a cycle"
}

# The chip and line the program holds, as the kernel reports them: the
# one line whose consumer is lgpio's "lg", on the SoC's real pinctrl.
chosen_line() {
    local held chip label line name
    # libgpiod 2 writes consumer="lg", 1 writes "lg" among the flags.
    held=$(gpioinfo 2>&1 | awk '/^gpiochip[0-9]+ / { chip = $1 } /consumer="lg"|"lg"/ { print chip, $0 }')
    [ "$(echo "$held" | grep -c .)" = 1 ] || { echo "lines held by lg: $(echo "$held" | tr '\n' '|')"; return 1; }
    chip=${held%% *}
    label=$(gpiodetect | sed -n "s/^$chip \[\(.*\)\] .*/\1/p")
    line=$(echo "$held" | sed -n 's/.*line *\([0-9]*\):.*/\1/p')
    name=$(echo "$held" | sed -n 's/.*line *[0-9]*:[[:space:]]*\("[^"]*"\|unnamed\).*/\1/p')
    if [ "$label" != "pinctrl-$soc" ] || [ "$line" != 18 ]; then
        echo "the program holds $chip [$label] line $line: $held"
        return 1
    fi
    [ "$name" = '"GPIO18"' ] || [ "$name" = unnamed ] || { echo "line 18 is named $name"; return 1; }
    [ "$(lines | head -n 1)" = "open pi gpiochip" ] || { echo "first line '$(lines | head -n 1)'"; return 1; }
    echo "$chip [$label] line $line $name held by lg, the only line held; open pi gpiochip"
}

# Per thread over a window: the main loop, lgpio's PWM thread (its busiest
# other thread; they all carry the program's name) and the rest.
thread_report() { # SECONDS
    local pid t0 t1 secs main=0 pwm=0 rest=0 d
    pid=$(prop MainPID)
    declare -A start
    for t in /proc/"$pid"/task/*; do start[${t##*/}]=$(ticks "$t/stat"); done
    t0=$(date +%s.%N)
    sleep "$1"
    t1=$(date +%s.%N)
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    for t in /proc/"$pid"/task/*; do
        d=$(($(ticks "$t/stat") - ${start[${t##*/}]:-0}))
        if [ "${t##*/}" = "$pid" ]; then
            main=$d
        elif [ "$d" -gt "$pwm" ]; then
            rest=$((rest + pwm))
            pwm=$d
        else
            rest=$((rest + d))
        fi
    done
    echo "main loop $(ms_per_s "$main" "$secs") ms/s, lgpio's PWM thread $(ms_per_s "$pwm" "$secs") ms/s, other threads $(ms_per_s "$rest" "$secs") ms/s"
}

cpu_and_memory() {
    local pid report
    pid=$(prop MainPID)
    report=$(thread_report 20)
    # shellcheck disable=SC2012 # thread ids: digits
    echo "threads: $(ls /proc/"$pid"/task | wc -l); $report; resident $(awk '/^VmRSS/ {print $2}' /proc/"$pid"/status) KiB (peak $(awk '/^VmHWM/ {print $2}' /proc/"$pid"/status) KiB)"
}

# The host times GPIO 18 at each temperature (OFM-PIN lines); here, the
# speed line must follow the temperature first.
fan_curve() {
    local bad="" temp want n seen
    for pair in 30000:40 48312:50 52000:75 57000:90; do
        temp=${pair%:*}
        want=${pair#*:}
        n=$(lines | wc -l)
        echo "$temp" >"$run/temp"
        seen=
        for _ in $(seq 1 20); do
            lines | tail -n +$((n + 1)) | grep -qx "speed:$want %" && { seen=1; break; }
            sleep 0.5
        done
        [ -n "$seen" ] || bad="$bad $temp"
        # A whole period at the new duty, then still while the host times it
        # (up to three times, where a reading is off).
        sleep 1.2
        echo "OFM-PIN $temp $want end" >/dev/console
        sleep "$hold"
    done
    echo 48312 >"$run/temp"
    [ -z "$bad" ] || { echo "no matching speed line at:$bad"; return 1; }
    echo "speed:40/50/75/90 % at 30, 48.312, 52 and 57 C (the pin is measured on the host)"
}

stays_up() {
    local since bad entered
    # A unit that never became active has no time to count from.
    entered=$(prop ActiveEnterTimestamp)
    [ -n "$entered" ] || { echo "never active"; return 1; }
    since=$(($(date +%s) - $(date -d "$entered" +%s)))
    [ "$since" -lt 60 ] && sleep $((60 - since))
    [ "$(systemctl is-active "$unit")" = active ] || { echo "not active at 60 s"; return 1; }
    [ "$(prop NRestarts)" = 0 ] || { echo "NRestarts=$(prop NRestarts)"; return 1; }
    bad=$(journal -b -u "$unit" -o cat | grep -Ei "seccomp|SIGSYS|status=31|permission denied|operation not permitted|couldn't stat|failed")
    [ -z "$bad" ] || { echo "the journal says: $(echo "$bad" | head -n 3 | tr '\n' '|')"; return 1; }
    echo "active after 60 s, NRestarts=0, no kill, denial or failure line in the journal"
}

# The journald that stores the service's lines: its own namespace's
# instance when the unit has one, else the main one.
journald_unit() {
    local ns
    ns=$(prop LogNamespace)
    if [ -n "$ns" ] && [ "$(systemctl is-active "systemd-journald@$ns.service")" = active ]; then
        echo "systemd-journald@$ns.service"
    else
        echo systemd-journald.service
    fi
}
jpid() { systemctl show -p MainPID --value "$1"; }
# A process's ticks, 0 once it has gone (a namespace's journald may exit
# when its service stops).
ticks_of() { if [ "$1" != 0 ] && [ -r "/proc/$1/stat" ]; then ticks "/proc/$1/stat"; else echo 0; fi; }

# One window of the bill: CPU of journald and disk sectors, synced at both
# ends so that what journald dirtied is counted. Prints "TICKS SECTORS SECS".
window() { # JOURNALD_UNIT
    local p j0 j1 s0 s1 t0 t1
    p=$(jpid "$1")
    sync
    j0=$(ticks_of "$p")
    s0=$(sectors)
    t0=$(date +%s.%N)
    sleep "$window"
    sync
    j1=$(ticks_of "$p")
    s1=$(sectors)
    t1=$(date +%s.%N)
    awk -v j=$((j1 - j0)) -v s=$((s1 - s0)) -v a="$t0" -v b="$t1" 'BEGIN { print j, s, b - a }'
}

bill_with() {
    local ju pid w
    ju=$(journald_unit)
    pid=$(prop MainPID)
    echo "$ju" >"$state/bill-journald"
    # The threads and the window at the same time.
    thread_report "$window" >"$state/bill-threads" &
    w=$(window "$ju")
    wait
    echo "$w" >"$state/bill-with"
    awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { v += $2 }
        END { printf "resident %d kB, proportional %d kB, private %d kB\n", r, p, v }' \
        /proc/"$pid"/smaps_rollup >"$state/bill-memory"
    echo "$(cat "$state/bill-threads"); journald ($ju) $(ms_per_s "${w%% *}" "${w##* }") ms/s in all; $(cat "$state/bill-memory"); $(journald_memory "$ju")"
}

# The journald's own memory, and the RAM its namespace's files hold (tmpfs
# pages) against the age of their first line.
journald_memory() { # JOURNALD_UNIT
    local p ns kb first age
    p=$(jpid "$1")
    ns=$(prop LogNamespace)
    if [ "$p" = 0 ] || [ ! -r "/proc/$p/smaps_rollup" ]; then
        echo "journald's memory unknown"
        return
    fi
    awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { v += $2 }
        END { printf "journald resident %d kB, proportional %d kB, private %d kB", r, p, v }' /proc/"$p"/smaps_rollup
    [ -n "$ns" ] || return 0
    kb=$(du -sk /run/log/journal/*."$ns" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    first=$(journalctl --namespace="$ns" -o short-unix -n all 2>/dev/null | awk 'NR == 1 { print int($1); exit }')
    age=$(($(date +%s) - ${first:-$(date +%s)}))
    echo "; its journal in RAM $kb kB, first line $age s old ($(awk -v k="$kb" -v a="$age" 'BEGIN { if (a > 0) printf "%.1f", k / 1024 * 3600 / a; else print "?" }') MiB an hour at most), limit $(systemd-analyze cat-config "systemd/journald@$ns.conf" 2>/dev/null | sed -n 's/^RuntimeMaxUse=//p' | tail -n 1)"
}

clean_stop() {
    local cmds
    wait_lines 2 >/dev/null
    trace_clear
    systemctl stop "$unit"
    sleep 0.5
    cat "$tracing/trace" >"$out/trace-stop.txt"
    # The last writes to register 0 (commands), one byte after the block
    # length each.
    cmds=$(grep 'smbus_write: i2c-1 a=03c .* c=0 ' "$out/trace-stop.txt" | sed 's/.*\[\(.*\)\]$/\1/; s/^01-//' | tail -n 3 | tr '\n' ' ')
    [ "$cmds" = "8d 10 ae " ] || { echo "the panel's last commands are '${cmds% }', not 8d 10 ae"; return 1; }
    echo "the panel's last commands are 8d 10 ae: charge pump off, display off"
}

# The compact link, set in the package's conffile as a user would, through
# the real i2c-bcm2835: the service started again, its writes of the start
# and two cycles go to the host's replay (trace-compact.txt,
# replay_compact) against the golden pictures. The packaged file is put
# back after, and the service started again on it.
compact_link() {
    local conf=/etc/oled-fan-monitor.conf refused
    cp "$conf" "$state/conf-before-compact"
    sed -i 's/^#link = described$/link = compact/' "$conf"
    grep -qx 'link = compact' "$conf" ||
        { echo "the packaged file has no '#link = described' line"; cp "$state/conf-before-compact" "$conf"; return 1; }
    trace_clear
    systemctl restart "$unit"
    # The third cycle's last line: its frame and the two before are on the bus.
    wait_lines 14 60 >/dev/null
    cat "$tracing/trace" >"$out/trace-compact.txt"
    refused=$(lines | grep -c 'refuses long writes')
    cp "$state/conf-before-compact" "$conf"
    systemctl restart "$unit"
    [ "$refused" = 0 ] || { echo "the program says the panel refuses long writes"; return 1; }
    echo "link = compact: $(panel_writes "$out/trace-compact.txt") panel writes traced over the start and three cycles (frames compared on the host)"
}

bill_without() {
    local ju w0 w1 per_day j_ms
    ju=$(cat "$state/bill-journald")
    w1=$(cat "$state/bill-with")
    # What the stop itself wrote settles first.
    sleep 5
    w0=$(window "$ju")
    # Bytes a day that the service adds, from the two windows; the rest of
    # the system writes a little too, so a difference below that is none.
    per_day=$(awk -v a="$w1" -v b="$w0" 'BEGIN { split(a, x, " "); split(b, y, " ");
        d = (x[2] / x[3] - y[2] / y[3]) * 512 * 86400 / 1e6
        if (d > 0) printf "%.1f MB a day", d; else printf "none above the rest of the system'"'"'s" }')
    # A namespace's journald serves this service alone; the main one, the
    # rest of the system too.
    j_ms=$(awk -v a="$w1" -v b="$w0" -v hz="$hz" -v own="$([ "$ju" = systemd-journald.service ] || echo 1)" '
        BEGIN { split(a, x, " "); split(b, y, " ");
        printf "%.1f", (x[1] / x[3] - (own ? 0 : y[1] / y[3])) * 1000 / hz }')
    echo "disk writes for the service: $per_day ($(echo "$w1" | awk '{print $2 * 512 / 1024}') KiB in ${window} s with it, $(echo "$w0" | awk '{print $2 * 512 / 1024}') KiB without); journald ($ju) $j_ms ms/s for it"
}

# The bill of each option side by side, in this boot: the service started
# with each row's settings in turn, two rounds of them so that a change of
# the host's load falls on every row alike, and over each window the CPU of
# the main loop, of lgpio's PWM thread (the busiest other thread) and of
# the journald that stores the lines, the panel's transactions a second and
# their time on a 100 kHz bus a cycle (each byte 9 bits, a start and a stop;
# from the i2c_write events, which both the register and the raw writes
# make). A window a line in $out/bill-options.txt, after a line of the
# board, the package and the windows: NAME MAIN PWM JOURNALD (CPU in ns) TX BITS
# CYCLES SECONDS; tools/bill adds up each row's windows.
bill_window=${OFM_PI_BILL_WINDOW:-10}
# CPU time in ns of a task or a process, finer than the ticks of stat.
cpu_ns() { # DIR
    if [ -r "$1/schedstat" ]; then
        awk '{ print $1 }' "$1/schedstat"
    else
        awk -v hz="$hz" '{ printf "%d\n", ($14 + $15) * 1e9 / hz }' "$1/stat"
    fi
}
# One window of the running service: "MAIN PWM JOURNALD TX BITS CYCLES SECS",
# the CPU figures in ns.
bill_window_of() {
    local pid ju jp t0 t1 n0 n1 j0 j1 main=0 pwm=0 d t
    pid=$(prop MainPID)
    ju=$(journald_unit)
    jp=$(jpid "$ju")
    declare -A start
    for t in /proc/"$pid"/task/*; do start[${t##*/}]=$(cpu_ns "$t"); done
    j0=$([ "$jp" != 0 ] && cpu_ns "/proc/$jp" || echo 0)
    n0=$(lines | grep -c '^speed:')
    trace_clear
    t0=$(date +%s.%N)
    sleep "$bill_window"
    t1=$(date +%s.%N)
    cp "$tracing/trace" "$state/bill-trace"
    n1=$(lines | grep -c '^speed:')
    j1=$([ "$jp" != 0 ] && cpu_ns "/proc/$jp" || echo 0)
    for t in /proc/"$pid"/task/*; do
        d=$(($(cpu_ns "$t") - ${start[${t##*/}]:-0}))
        if [ "${t##*/}" = "$pid" ]; then
            main=$d
        elif [ "$d" -gt "$pwm" ]; then
            pwm=$d
        fi
    done
    awk -v m="$main" -v p="$pwm" -v j=$((j1 - j0)) -v c=$((n1 - n0)) -v a="$t0" -v b="$t1" '
        / i2c_write: i2c-1 #[0-9]+ a=03c / && match($0, / l=[0-9]+/) {
            tx++; bits += 9 * (1 + substr($0, RSTART + 3, RLENGTH - 3)) + 2 }
        END { print m, p, j, tx + 0, bits + 0, c, b - a }' "$state/bill-trace"
}
# ROW...: each "NAME=SETTINGS" (SETTINGS with \n between lines, empty for
# the packaged file).
bill_options() {
    local conf=/etc/oled-fan-monitor.conf was row name w
    was=$(systemctl is-active "$unit")
    cp "$conf" "$state/conf-bill"
    echo 1 >"$tracing/events/i2c/i2c_write/enable"
    local windows=$state/bill-windows n=0
    : >"$windows"
    for _ in 1 2; do
        for row in "$@"; do
            name=${row%%=*}
            case $name in *kernel-pwm*) bill_route shown ;; *) bill_route hidden ;; esac
            if [ "$row" = "$name=" ]; then cp "$state/conf-bill" "$conf"; else printf '%b\n' "${row#*=}" >"$conf"; fi
            systemctl restart "$unit"
            # Past the start's frames: two cycles' lines.
            wait_lines 10 >/dev/null
            [ "$(systemctl is-active "$unit")" = active ] || { echo "$name: not active: $(lines | head -n 3 | tr '\n' '|')"; break 2; }
            w=$(bill_window_of)
            echo "$name $w" >>"$windows"
            n=$((n + 1))
        done
    done
    echo 0 >"$tracing/events/i2c/i2c_write/enable"
    cp "$state/conf-bill" "$conf"
    if [ "$was" = active ]; then systemctl restart "$unit"; else systemctl stop "$unit"; fi
    [ "$n" = $((2 * $#)) ] || return 1
    # No date: the guest's clock is not the host's.
    { echo "board $soc, package $(dpkg-query -W -f '${Version}' oled-fan-monitor), $bill_window s a window, 2 rounds"
        cat "$windows"; } >"$out/bill-options.txt"
    echo "$n windows of $# rows in bill-options.txt (tools/bill makes the table)"
}
# The rows this board can run: the compact link once the program has it.
bill_rows() {
    local link=""
    grep -q '^#link = ' /etc/oled-fan-monitor.conf && link=1
    if [ "$soc" = bcm2835 ]; then
        echo "default="
        printf '%s\n' 'rotation+shift=[panel]\nrotation = 180\nshift_minutes = 1'
        [ -z "$link" ] || printf '%s\n' 'compact=[panel]\nlink = compact'
    else
        echo "default="
        printf '%s\n' 'kernel-pwm=[fan]\ndriver = kernel-pwm\nfrequency = 25000'
        [ -z "$link" ] || printf '%s\n' 'compact+kernel-pwm=[fan]\ndriver = kernel-pwm\nfrequency = 25000\n[panel]\nlink = compact'
    fi
}
# The emulated Pi 4's routing of GPIO 18 to its PWM block, shown for the
# kernel-pwm rows only, as its other checks see it (kernel_pwm.sh).
bill_route() { # shown|hidden
    [ -d /proc/device-tree/pwm-fan ] || return 0
    if [ "$1" = shown ]; then
        while findmnt -n "$pwm_route" >/dev/null; do umount "$pwm_route"; done
    else
        findmnt -n "$pwm_route" >/dev/null || hide_route
    fi
}
bill_side_by_side() {
    local rows=() rc=0
    mapfile -t rows < <(bill_rows)
    bill_options "${rows[@]}" || rc=$?
    # The Pi 4's table goes on with the route shown and the channel free.
    if [ -d /proc/device-tree/pwm-fan ]; then
        bill_route shown
        release_channel >>"$out/log"
    fi
    return "$rc"
}

real_zone() {
    local type raw got temp want speed
    umount "$zone/temp" || { echo "cannot unbind the test's file"; return 1; }
    type=$(cat "$zone/type")
    raw=$(cat "$zone/temp")
    systemctl start "$unit"
    got=$(wait_lines 6)
    systemctl stop "$unit"
    mount --bind "$run/temp" "$zone/temp"
    temp=$(echo "$got" | sed -n 's/^temp:\([0-9.-]*\)$/\1/p' | head -n 1)
    speed=$(echo "$got" | sed -n 's/^speed:\([0-9]*\) %$/\1/p' | head -n 1)
    [ -n "$temp" ] || { echo "no temp: line: $(echo "$got" | tr '\n' '|')"; return 1; }
    awk -v t="$temp" 'BEGIN { exit !(t > 0 && t < 100) }' || { echo "temp:$temp is not plausible"; return 1; }
    want=$(curve "$temp")
    [ "$speed" = "$want" ] || { echo "temp:$temp gave speed:$speed %, the curve says $want %"; return 1; }
    echo "$type reads $raw: temp:$temp, speed:$speed %"
}

# No thermal zone at all (QEMU's BCM2711 has no sensor): the program's
# "cannot read" reading, 100.00 and the fan at full, which the host sees as
# a pin that stays high.
fake_zone() { # as setup.sh makes it
    mount -t tmpfs ofm-thermal /sys/class/thermal && mkdir "$zone" && echo ofm-test >"$zone/type" &&
        : >"$zone/temp" && mount --bind "$run/temp" "$zone/temp"
}
no_zone() {
    local got
    { umount "$zone/temp" && umount /sys/class/thermal; } || { echo "cannot remove the test's zone"; return 1; }
    if [ -e "$zone" ]; then
        echo "the kernel has a $zone: $(cat "$zone/type")"
        return 1
    fi
    systemctl start "$unit"
    got=$(wait_lines 6)
    echo "OFM-PIN 0 100 end" >/dev/console
    sleep 4
    systemctl stop "$unit"
    fake_zone
    { echo "$got" | grep -qx 'temp:100.00' && echo "$got" | grep -qx 'speed:100 %'; } ||
        { echo "without a zone: $(echo "$got" | tr '\n' '|')"; return 1; }
    echo "no $zone: temp:100.00, speed:100 % (the pin is sampled on the host)"
}

# A plain Debian 13 Pi 4 without i2c aliases can make a channel of BSC0's
# multiplexer /dev/i2c-1: the program, run by hand in a mount namespace
# where /dev/i2c-1 and its sysfs name are such a channel's, says so.
mux_channel() {
    local n name got
    for n in /sys/class/i2c-dev/i2c-*; do
        name=$(cat "$n/name")
        case $name in i2c-*-mux*) break ;; esac
        name=
    done
    [ -n "$name" ] || { echo "no multiplexer channel: $(cat /sys/class/i2c-dev/*/name | tr '\n' '|')"; return 1; }
    got=$(unshare -m --propagation private sh -c "mount --bind /dev/${n##*/} /dev/i2c-1 &&
        mount --bind $n/name /sys/class/i2c-dev/i2c-1/name && timeout -s TERM 4 oled-fan-monitor" 2>&1)
    echo "$got" | grep -qxF "/dev/i2c-1 is \"$name\", not a BCM2835 BSC controller" ||
        { echo "with ${n##*/} ($name) as /dev/i2c-1: $(echo "$got" | head -n 3 | tr '\n' '|')"; return 1; }
    lines | grep -q 'not a BCM2835 BSC' && { echo "the service's own start said it too"; return 1; }
    echo "${n##*/} ($name) as /dev/i2c-1: \"$(echo "$got" | grep 'not a BCM2835')\"; the service on BSC1 says nothing of it"
}

# The README's blocks for the Pi, as the login user, in order, as written.
readme_blocks() {
    local f=$lib/doc-blocks.sh
    [ -s "$f" ] || { echo "no README blocks for the Pi (tools/doc-blocks README.md pi printed nothing)"; return 77; }
    rm -rf "$state/blocks"
    mkdir -p "$state/blocks"
    awk -v d="$state/blocks" '/^# --- / { n++; f = sprintf("%s/%02d", d, n); print > (f ".name") } { print > f }' "$f"
    chmod -R a+rX "$state/blocks"
    local b
    for b in "$state"/blocks/??; do
        check "README $(sed 's/^# --- //' "$b.name")" run_block "$b"
    done
    # shellcheck disable=SC2012 # the blocks are 01, 02 and so on
    echo "$(ls "$state"/blocks/?? | wc -l) blocks"
}
run_block() {
    local rc=0
    (cd /home/pi && timeout 180 runuser -l pi -c "bash -e $1") >"$1.log" 2>&1 </dev/null || rc=$?
    cat "$1.log"
    [ "$rc" = 0 ] || { echo "exit status $rc"; return 1; }
    echo "ran as pi: $(grep -v '^#' "$1" | grep -v '^$' | head -n 1)$([ "$(grep -cv '^#\|^$' "$1")" -gt 1 ] && echo ' ...')"
}

# The panel dark while the service starts (SETUP makes it so and sets
# $dark_line and $dark_status, the line and the status's beginning it
# expects; UNDO ends it): the fan on its curve (timed on the host as TAG),
# the status saying why, no panel write; then the same process lights the
# panel.
dark_start() { # TAG SETUP UNDO
    local pid n0 status said writes lit
    systemctl stop "$unit"
    "$2" || { "$3"; echo "cannot set up: $1"; return 1; }
    trace_clear
    systemctl start "$unit"
    pid=$(prop MainPID)
    n0=$(prop NRestarts)
    wait_speed 0 50 || { echo "no speed:50 % line: $(lines | head -n 4 | tr '\n' '|')"; "$3"; return 1; }
    sleep 1.2
    echo "OFM-PIN $1 50 end" >/dev/console
    sleep "$hold"
    status=$(prop StatusText)
    said=$(lines | head -n 1)
    writes=$(panel_writes "$tracing/trace")
    "$3"
    lit=$(wait_writes 1074)
    [ "$said" = "$dark_line" ] || { echo "its first line: '$said'"; return 1; }
    case "$status" in
    "$dark_status"*", fan 50 %") ;;
    *) echo "status: '$status'"; return 1 ;;
    esac
    [ "$writes" = 0 ] || { echo "$writes panel writes while dark"; return 1; }
    [ "$lit" -ge 1074 ] || { echo "only $lit panel writes afterwards"; return 1; }
    if [ "$(prop MainPID)" != "$pid" ] || [ "$(prop NRestarts)" != "$n0" ]; then
        echo "restarted: pid $pid -> $(prop MainPID)"
        return 1
    fi
    lines | grep -qxF "oled-fan-monitor: /dev/i2c-1 is free; the panel starts" || { echo "no line that the panel starts"; return 1; }
    echo "'$status', no panel write, the fan pin timed on the host; then $lit panel writes from the same process"
}

# Another program holds the bus's lock, then lets go: flock itself holds
# it (-o: its command does not), so that its end frees the bus, and the
# command's output is not the check's.
take_bus() {
    flock -o /dev/i2c-1 sleep 600 >/dev/null 2>&1 &
    holder=$!
    dark_line="oled-fan-monitor: /dev/i2c-1 is held by PID $holder (flock); the fan runs, the panel waits for it"
    dark_status="panel waiting: /dev/i2c-1 is held by PID $holder (flock); "
    local i
    for i in $(seq 1 50); do
        grep -q "FLOCK .* $holder " /proc/locks && return 0
        sleep 0.1
    done
    return 1
}
free_bus() {
    local sleeper
    sleeper=$(cat "/proc/$holder/task/$holder/children" 2>/dev/null)
    # shellcheck disable=SC2086 # none or one PID
    kill "$holder" $sleeper
    wait "$holder" 2>/dev/null
}
bus_held() { dark_start held take_bus free_bus; }

# /dev/i2c-1 gone with its controller's driver unbound, then bound again.
unbind_bus() {
    dark_line="oled-fan-monitor: /dev/i2c-1 missing: is I2C switched on? The fan runs; the panel starts once it appears"
    dark_status="panel: /dev/i2c-1 missing: is I2C switched on?; "
    ctrl=$(dirname "$(readlink -f /sys/bus/i2c/devices/i2c-1)")
    [ -e "$ctrl/driver" ] || return 1
    drv=$(readlink -f "$ctrl/driver")
    basename "$ctrl" >"$drv/unbind"
    udevadm settle
    [ ! -e /dev/i2c-1 ]
}
bind_bus() {
    basename "$ctrl" >"$drv/bind"
    udevadm settle
}
bus_missing() {
    # On the emulated Pi 4 the check did not come back from its BSC's unbind
    # and bind within minutes; the Pi 3 and the x86 guest cover it.
    [ "$soc" = bcm2835 ] || { echo "the emulated Pi 4's BSC1 is not unbound here"; return 77; }
    dark_start nobus unbind_bus bind_bus
}

# --- the table

: >"$out/results"
check "boot" booted
check "devices" devices
# The SoC's PWM block, where the host gave the Pi one (the emulated Pi 4):
# before the program claims GPIO 18 as a GPIO.
if [ -d /proc/device-tree/pwm-fan ]; then
    # shellcheck source=kernel_pwm.sh
    . "$lib/kernel_pwm.sh"
    check "the kernel's PWM on GPIO 18" kernel_pwm_probed
    check "the kernel's PWM by hand through sysfs" kernel_pwm_sysfs
    check "the kernel's pwm-fan on the PWM" kernel_pwm_fan
fi
check "apt install of the package" install_package
check "manual pages" manual_pages
# The Pi 4's pin is sampled, not timed: there is no duty to hold to lgpio's.
[ "$soc" = bcm2835 ] && check "lgpio alone on the fan pin" pwm_reference
check "active 10 s after enable --now" start_enabled " (frames compared on the host)"
check "journal holds the console lines" journal_text
check "the chip and line the program chose" chosen_line
check "CPU per thread and memory" cpu_and_memory
check "fan curve" fan_curve
check "active after 60 s, no restart" stays_up
check "systemctl status shows the status line" status_shown
check "bill: CPU and memory" bill_with
[ "$soc" = bcm2835 ] && check "bill: the options side by side" bill_side_by_side
[ "$soc" = bcm2835 ] && check "the compact link through i2c-bcm2835" compact_link
check "systemctl reload: a new curve, the panel lit" reload_curve
check "fault: kill -STOP, the watchdog restarts it" watchdog_restart
check "fault: another holder of the bus lock" bus_held
check "fault: no I2C bus at the start" bus_missing
check "systemctl stop ends with display-off" clean_stop
check "bill: disk and journald" bill_without
if [ -d /proc/device-tree/pwm-fan ]; then
    show_route
    check "[fan] driver = kernel-pwm on the kernel's PWM" kernel_pwm_program
    check "bill: the options side by side" bill_side_by_side
    check "[fan] driver = kernel with pwm-fan" kernel_fan_program
    hide_route
fi
if [ "$soc" = bcm2835 ]; then
    check "the SoC's own thermal zone" real_zone
else
    check "no thermal zone: the program's cannot-read reading" no_zone
    check "a multiplexer channel as /dev/i2c-1" mux_channel
fi
check "README blocks for the Pi" readme_blocks
say "done"
sync
echo "OFM-DONE" >/dev/console
systemctl reboot
