#!/usr/bin/env bash
# The package on an emulated Raspberry Pi 4: the Pi 3 step's kernel, SD
# image (the package not yet installed) and initrd, booted on raspi4b of a
# QEMU 10.0.2 built here with the BSC interrupt patch (build-qemu.sh), and
# the same checks (tests/pi/guest/checks.sh), which see the BCM2711 and
# say where it differs: pinctrl-bcm2711 with 58 lines, no thermal zone.
# The host replays the traced bus writes into the emulated panel and
# samples the fan pin's level through QEMU's monitor. The tree has the fan
# overlay (fan-overlay.dts) and QEMU a PWM block (qemu-pwm.patch): the
# host finds the guest's PWM settings in QEMU's trace of its registers.
# The PWM: qemu-pwm.patch models PWM0's registers (CTL, STA, DMAC, RNG1/DAT1,
# RNG2/DAT2; the FIFO reads empty) and traces every write. Its clock is not
# wired to QEMU's clock manager (PLLD's PER channel, which the kernel picks,
# does not run there), so the host takes the kernel's rate (10 MHz, the
# tree's assigned-clock-rates) from debugfs. fan-overlay.dts (dtc -@,
# fdtoverlay) gives what dtoverlay=pwm,pin=18,func=2 gives, GPIO 18 at ALT5
# for the PWM node, and a pwm-fan node on channel 0 at 40,000 ns with
# cooling-levels (pwm_fan kept from loading by the command line). The guest
# (tests/pi/guest/kernel_pwm.sh) checks pwm-bcm2835's chip fe20c000.pwm, sets
# channel 0 by hand through sysfs, then pwm-fan's hwmon; each setting is a
# line of pwm-steps.txt, and the host finds each, in order, among the traced
# register states (frequency within 0.5 %, duty within 0.5 points). Then the
# program with driver = kernel-pwm at 25 kHz: the curve's duties at four
# temperatures as the very RNG1/DAT1 that sysfs gave the same duty in the
# same boot, one thread (no lgpio PWM thread), no GPIO line held; and with
# driver = kernel, pwm-fan's duty on the speed: lines. Until those two
# checks the guest hides the routing from the program (an empty file bound
# over the PWM node's pinctrl-0), so the lgpio checks see a Pi without the
# overlay.
# Usage: tests/pi4/run.sh [WORK_DIR] (default build-pi4/). Exit status 77
# with the reason where it cannot run, 1 when a check fails.
# OFM_PI_WORK: the Pi 3 step's work directory (default build-pi/), which
# tests/pi/run.sh leaves.
#
# The step's copy of Debian 13's bcm2711-rpi-4-b.dtb: the SD card on the
# Arasan controller, where QEMU puts it, without the Wi-Fi chip's power
# sequence (it waits on the firmware's GPIO expander) and EMMC2 off; the
# HDMI block's clock, interrupt controller and DDC buses off (their probes
# abort under QEMU); the console on UART0 without its Bluetooth node; and
# the aliases mmc0, i2c0 and i2c1, so that /dev/i2c-1 is BSC1 in every boot.
# UART0's login prompt is masked, as the Pi 3's is on the mini UART.
# Where the checks differ from the Pi 3's: no thermal sensor (raspi4b has
# none), so the test's zone is a tmpfs and the SoC's zone check expects the
# cannot-read reading; the program run by hand where /dev/i2c-1 is a
# channel of BSC0's multiplexer must name that adapter (the plain-Debian
# case). QEMU's bcm2838 GPIO cannot be traced for GPSET and GPCLR, so the
# host samples GPLEV0 through the monitor (pin_sample.c, 100 reads spread
# unevenly): every sample high at 100 %, both levels at 40 to 90 %; the
# duty itself is not judged, so lgpio's reference run is left out, each
# duty is held 5 s, and the bill's windows are 15 s. A boot that does not
# reach its first check in OFM_PI4_BOOT_TIMEOUT seconds (600) is stopped,
# the console's tail printed, and tried once more. Without the patch the
# step fails: nothing answers at 0x3c.
set -euo pipefail
# shellcheck source=../guest_host.sh
. "$(dirname "$0")/../guest_host.sh"
host_start pi4 "the emulated Pi 4" "${1:-$root/build-pi4}"
pi4=$root/tests/pi4
pi3=${OFM_PI_WORK:-$root/build-pi}
pi3=$(cd "$pi3" 2>/dev/null && pwd) || cannot "no Pi 3 step's work directory at ${OFM_PI_WORK:-$root/build-pi}: run tests/pi/run.sh first"

[ "$(id -u)" = 0 ] || cannot "it needs root (debugfs of the Pi 3 step's image, apt-get for QEMU's build)"
need_tools fdtput:device-tree-compiler dtc:device-tree-compiler fdtoverlay:device-tree-compiler debugfs:e2fsprogs gcc:gcc ninja:ninja-build \
    dpkg-source:dpkg-dev pkg-config:pkg-config
for f in vmlinuz initrd.img root-unbooted.img pi4.dtb; do
    [ -f "$pi3/$f" ] || cannot "the Pi 3 step left no $f in $pi3 (run tests/pi/run.sh first)"
done

qemu_pid=
cleanup() { [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true; }
trap cleanup EXIT

t0=$SECONDS
rc=0
qemu_bin=$("$pi4/build-qemu.sh" "$work/qemu" 2>"$work/qemu-build.err" | tail -n 1) || rc=$?
[ "$rc" = 77 ] && cannot "$(tail -n 1 "$work/qemu-build.err")"
[ "$rc" = 0 ] || { cat "$work/qemu-build.err"; exit 1; }
"$qemu_bin" -machine help | grep -q '^raspi4b ' || cannot "this QEMU has no raspi4b"
log "$("$qemu_bin" --version | head -n 1), with the BSC interrupt patch, in $((SECONDS - t0)) s"
build_replay
gcc -O2 -Wall -o "$work/pin_sample" "$pi4/pin_sample.c"

# The tree of the Pi 3 step's kernel, as the emulated board needs it:
# - the SD card sits on the Arasan controller (QEMU routes it there), which
#   Debian's tree gives to the Wi-Fi chip, whose power sequence waits on
#   the firmware's GPIO expander; EMMC2 has no card;
# - QEMU has nothing at the HDMI block (0x7ef00000 on): its clock,
#   interrupt controller and DDC buses would abort the kernel's probes;
# - the console is UART0 without its Bluetooth chip: the kernel's writes
#   to the mini UART (serial1) spin on it under raspi4b;
# - mmc0 and the i2c aliases make the names stable: without them BSC0's
#   multiplexer may probe first and take i2c-1 (the mux_channel check).
dtb=$work/board.dtb
cp "$pi3/pi4.dtb" "$dtb"
fdtput -d "$dtb" /soc/mmc@7e300000 mmc-pwrseq
fdtput -r "$dtb" /soc/mmc@7e300000/wifi@1
for n in clock@7ef00000 interrupt-controller@7ef00100 hdmi@7ef00700 hdmi@7ef05700 i2c@7ef04500 i2c@7ef09500; do
    fdtput -t s "$dtb" "/soc/$n" status disabled
done
fdtput -r "$dtb" /soc/serial@7e201000/bluetooth
fdtput -t s "$dtb" /emmc2bus/mmc@7e340000 status disabled
fdtput -t s "$dtb" /aliases mmc0 /soc/mmc@7e300000
fdtput -t s "$dtb" /aliases i2c0 /soc/i2c@7e205000
fdtput -t s "$dtb" /aliases i2c1 /soc/i2c@7e804000
# The fan's overlay, as the firmware applies config.txt's dtoverlay lines;
# pwm-fan stays unloaded (modprobe.blacklist) until the guest loads it.
dtc -@ -q -I dts -O dtb -o "$work/fan-overlay.dtbo" "$pi4/fan-overlay.dts"
fdtoverlay -i "$dtb" -o "$dtb" "$work/fan-overlay.dtbo"

# PIN_FILE WANT: 100 % stays high; a duty below it switches.
pin_ok() {
    awk -v w="$2" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
        END { n = v["samples"]; h = v["high"]; exit !(n >= 50 && (w == 100 ? h == n : h > 0 && h < n)) }' "$1"
}
read_pin() { "$work/pin_sample" "$work/monitor.sock" 100 >"$1" 2>&1 || true; }
# TEMP WANT PIN_FILE: sampled once more where the first is off.
sample_pin() {
    read_pin "$3"
    if ! pin_ok "$3" "$2"; then
        mv "$3" "$3.first"
        read_pin "$3"
    fi
}

# One boot: 0 when the guest finished, 2 when it stood still before its
# first check (the console's tail is printed), 1 otherwise.
boot() {
    local handled=0 limit first_limit
    host_out=$work/host-out
    rm -rf "$host_out" "$work/out"
    mkdir -p "$host_out"
    cp --sparse=always "$pi3/root-unbooted.img" "$work/root.img"
    # The console carries the checks' lines: no login prompt on UART0 either.
    debugfs -w -R "symlink /etc/systemd/system/serial-getty@ttyAMA0.service /dev/null" "$work/root.img" >/dev/null 2>&1
    : >"$work/serial.log"
    "$qemu_bin" -M raspi4b -accel tcg \
        -kernel "$pi3/vmlinuz" -initrd "$pi3/initrd.img" -dtb "$dtb" \
        -append "console=ttyAMA0,115200 root=/dev/mmcblk0 rootfstype=ext4 rw rootwait net.ifnames=0 loglevel=4 nohz=off modprobe.blacklist=hci_uart,btbcm,brcmfmac,vc4,snd_bcm2835,pwm_fan" \
        -drive file="$work/root.img",if=sd,format=raw \
        -device ssd0303,bus=i2c-bus.1,address=0x3c \
        -serial file:"$work/serial.log" -serial null \
        -monitor unix:"$work/monitor.sock",server=on,wait=off \
        -trace bcm2835_pwm_write -D "$work/qemu-trace.log" \
        -display none -no-reboot 2>"$work/qemu.log" &
    qemu_pid=$!
    first_limit=$((SECONDS + ${OFM_PI4_BOOT_TIMEOUT:-600}))
    limit=$((SECONDS + ${OFM_PI_TIMEOUT:-1500}))
    while kill -0 "$qemu_pid" 2>/dev/null; do
        # Terminal queries may stand before the line on the console.
        if ! grep -aq '\(ok  \|FAIL\|skip\) boot: ' "$work/serial.log" && [ "$SECONDS" -ge "$first_limit" ]; then
            echo "$tag: the guest did not reach its first check in ${OFM_PI4_BOOT_TIMEOUT:-600} s; its console's tail:"
            tail -n 25 "$work/serial.log"
            kill "$qemu_pid"
            wait "$qemu_pid" 2>/dev/null || true
            qemu_pid=
            return 2
        fi
        if [ "$SECONDS" -ge "$limit" ]; then
            echo "$tag: the guest did not finish in time"
            kill "$qemu_pid"
            break
        fi
        serve_pin_asks "$host_out" sample_pin
        sleep 0.2
    done
    wait "$qemu_pid" || echo "$tag: qemu ended with status $?"
    qemu_pid=
    return 0
}
rc=0
boot || rc=$?
if [ "$rc" = 2 ]; then
    log "a second boot"
    rc=0
    boot || rc=$?
    [ "$rc" = 2 ] && { echo "$tag: the guest stood still twice"; exit 1; }
fi
log "guest done"
guest_results /var/lib/ofm-pitest/out "$host_out"

fan_pin() { # TEMP WANT
    local f=$host_out/pin-$1-$2.txt r
    [ -s "$f" ] || { echo "not sampled (the guest did not ask)"; return 1; }
    r=$(tail -n 1 "$f")
    [ -s "$f.first" ] && r="$r (second reading; the first: $(tail -n 1 "$f.first"))"
    if [ "$2" = 100 ]; then
        pin_ok "$f" 100 || { echo "$r: not high at every sample"; return 1; }
        echo "$r: high at every sample"
    else
        pin_ok "$f" "$2" || { echo "$r: not switching at $2 %"; return 1; }
        echo "$r: switching (want $2 %; the sampled share is not a duty)"
    fi
}
# The guest's PWM settings (pwm-steps.txt: NAME PERIOD_NS DUTY_NS CLOCK_HZ
# [REF], the clock's rate as the kernel has it), each found in order among
# the states of QEMU's trace of the block's writes at each write to CTL
# that enables channel 1: the frequency from the rate and RNG1, the duty
# from DAT1 over RNG1; where REF names an earlier setting, its very RNG1
# and DAT1.
pwm_registers() {
    local steps=$work/out/pwm-steps.txt
    [ -s "$steps" ] || { echo "the guest made no PWM setting"; return 1; }
    [ -s "$work/qemu-trace.log" ] || { echo "no trace of the PWM block"; return 1; }
    awk -v hz_band=0.5 -v duty_band=0.5 '
        function hex(s, i, n) { n = 0; s = tolower(s); for (i = 3; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
        function abs(x) { return x < 0 ? -x : x }
        FNR == NR {
            if (!match($0, /bcm2835_pwm_write offset:0x[0-9a-f]+ value:0x[0-9a-f]+/)) next
            split(substr($0, RSTART, RLENGTH), f, /[ :]/)
            off = hex(f[3]); v = hex(f[5])
            if (off == 16) rng = v
            else if (off == 20) dat = v
            else if (off == 0 && v % 2 == 1) { n++; s_rng[n] = rng; s_dat[n] = dat }
            next
        }
        {
            want_hz = 1e9 / $2; want_duty = 100 * $3 / $2
            for (i = at + 1; i <= n; i++) {
                if (s_rng[i] == 0) continue
                hz = $4 / s_rng[i]; duty = 100 * s_dat[i] / s_rng[i]
                if (abs(hz - want_hz) <= want_hz * hz_band / 100 && abs(duty - want_duty) <= duty_band) break
            }
            if (i > n) { printf "%s: no state of %.1f Hz and %.2f %% after the %d found before it (of %d states)\n", $1, want_hz, want_duty, at, n; bad = 1; exit 1 }
            at = i
            m_rng[$1] = s_rng[i]; m_dat[$1] = s_dat[i]
            if (NF >= 5 && (m_rng[$5] != s_rng[i] || m_dat[$5] != s_dat[i])) {
                printf "%s: RNG1 %d, DAT1 %d; %s had RNG1 %d, DAT1 %d\n", $1, s_rng[i], s_dat[i], $5, m_rng[$5], m_dat[$5]; bad = 1; exit 1
            }
            printf "%s: RNG1 %d, DAT1 %d: %.1f Hz, %.2f %% (want %.1f Hz, %.2f %%)\n", $1, s_rng[i], s_dat[i], hz, duty, want_hz, want_duty
            names = names (names == "" ? "" : ", ") $1
        }
        END {
            if (bad || n == 0) exit 1
            printf "%s in order in the PWM registers (frequency within %s %%, duty within %s points; %d enabling writes traced)\n", names, hz_band, duty_band, n
        }' "$work/qemu-trace.log" "$steps"
}
host_check "bus trace and frames" replay
host_check "the kernel's PWM registers" pwm_registers
for pair in 30000:40 48312:50 52000:75 57000:90 0:100; do
    t=${pair%:*}
    if [ "$t" = 0 ]; then
        host_check "fan pin with no thermal zone" fan_pin "$t" "${pair#*:}"
    else
        host_check "fan pin at $((t / 1000)).$(printf %03d $((t % 1000))) C" fan_pin "$t" "${pair#*:}"
    fi
done
host_check "fan pin while another holds the bus" fan_pin held 50
finish "emulated Pi 4 checks"
