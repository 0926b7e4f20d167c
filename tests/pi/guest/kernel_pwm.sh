# Sourced by checks.sh where the host enabled the SoC's PWM block (the
# emulated Pi 4, tests/pi4/fan-overlay.dts): the kernel's pwm-bcm2835 on
# GPIO 18, and its pwm-fan. Each setting made here is a line of
# $out/pwm-steps.txt, "NAME PERIOD_NS DUTY_NS CLOCK_HZ" in the order made;
# the host finds them in order in QEMU's trace of the block's registers (a
# write to CTL with channel 1 enabled ends each), and works out the
# frequency and duty from the range, the data and the clock's rate.
# shellcheck shell=bash

# shellcheck disable=SC2154 # $out: guest_checks.sh, sourced before
pwm_steps=$out/pwm-steps.txt
: >"$pwm_steps"
fan_period=40000 # ns: 25 kHz, as a 4-pin fan wants

# The PWM chip whose device is the SoC's block, by its compatible.
soc_pwmchip() {
    local c
    for c in /sys/class/pwm/pwmchip*; do
        [ -e "$c/device/of_node/compatible" ] || continue
        tr '\0' '\n' <"$c/device/of_node/compatible" | grep -qx 'brcm,bcm2835-pwm' && { echo "$c"; return 0; }
    done
    return 1
}
# The PWM clock's rate as the kernel has it, which RNG and DAT count.
pwm_clock() { cat /sys/kernel/debug/clk/pwm/clk_rate 2>/dev/null || echo 0; }
# PATH VALUE: sysfs refuses a write with a status, which says why.
put() { echo "$2" >"$1" 2>&1 || { echo "echo $2 > $1 failed"; return 1; }; }

kernel_pwm_probed() {
    local chip="" dev drv mux
    for _ in $(seq 1 60); do
        chip=$(soc_pwmchip) && break
        sleep 0.5
    done
    [ -n "$chip" ] || { echo "no /sys/class/pwm/pwmchip* of brcm,bcm2835-pwm: $(echo /sys/class/pwm/*)"; return 1; }
    dev=$(basename "$(readlink -f "$chip/device")")
    drv=$(basename "$(readlink -f "$chip/device/driver")")
    [ "$dev" = fe20c000.pwm ] || { echo "$chip is $dev, not fe20c000.pwm"; return 1; }
    [ "$drv" = bcm2835-pwm ] || { echo "$dev's driver is $drv"; return 1; }
    [ "$(cat "$chip/npwm")" = 2 ] || { echo "$chip has $(cat "$chip/npwm") channels"; return 1; }
    # GPIO 18 at ALT5, for the PWM: what the overlay's pinctrl group set.
    mux=$(cat /sys/kernel/debug/pinctrl/*/pinmux-pins 2>/dev/null | grep '^pin 18 ')
    echo "$mux" | grep -q "^pin 18 (gpio18): $dev .*function alt5" || { echo "GPIO 18's mux: '$mux'"; return 1; }
    echo "${chip##*/} is $dev ($drv, 2 channels), its clock $(pwm_clock) Hz; $mux"
}

# Channel 0 by hand through sysfs at 25 kHz and the curve's duties: the
# registers the kernel writes for each are the reference for the program's.
kernel_pwm_sysfs() {
    local chip p want duty
    chip=$(soc_pwmchip) || { echo "no PWM chip"; return 1; }
    put "$chip/export" 0 || return
    p=$chip/pwm0
    put "$p/period" "$fan_period" || return
    for want in 40 50 75 90; do
        duty=$((fan_period * want / 100))
        put "$p/duty_cycle" "$duty" || return
        put "$p/enable" 1 || return
        echo "sysfs-$want $fan_period $duty $(pwm_clock)" >>"$pwm_steps"
    done
    put "$p/enable" 0 || return
    put "$chip/unexport" 0 || return
    echo "${chip##*/}/pwm0 at $fan_period ns and 40, 50, 75 and 90 % (the registers are checked on the host)"
}

# pwm-fan loaded: its hwmon directory, the one named pwmfan whose device
# is the tree's pwm-fan node.
load_pwm_fan() {
    local h="" n
    modprobe pwm_fan || { echo "modprobe pwm_fan failed"; return 1; }
    for _ in $(seq 1 40); do
        for n in /sys/class/hwmon/hwmon*; do
            [ "$(cat "$n/name" 2>/dev/null)" = pwmfan ] && h=$n
        done
        [ -n "$h" ] && break
        sleep 0.25
    done
    [ -n "$h" ] || { echo "no hwmon named pwmfan after modprobe pwm_fan"; modprobe -r pwm_fan; return 1; }
    tr '\0' '\n' <"$h/device/of_node/compatible" | grep -qx pwm-fan ||
        { echo "$h's device is $(readlink -f "$h/device")"; modprobe -r pwm_fan; return 1; }
    echo "$h"
}
# HWMON VALUE: pwm-fan's duty, 0 to 255.
fan_pwm1() {
    put "$1/pwm1" "$2" || return
    [ "$(cat "$1/pwm1")" = "$2" ] || { echo "pwm1 reads $(cat "$1/pwm1") after $2"; return 1; }
}

# The kernel's pwm-fan on the same channel: its hwmon, and its duty
# following what its pwm1 is set to.
kernel_pwm_fan() {
    local h v
    h=$(load_pwm_fan) || { echo "$h"; return 1; }
    # The PWM is its: sysfs cannot take the channel.
    if echo 0 >"$(soc_pwmchip)/export" 2>/dev/null; then
        echo "pwm0 could be exported while pwm-fan holds it"
        modprobe -r pwm_fan
        return 1
    fi
    for v in 64 192; do
        fan_pwm1 "$h" "$v" || { modprobe -r pwm_fan; return 1; }
        echo "pwmfan-$v $fan_period $((fan_period * v / 255)) $(pwm_clock)" >>"$pwm_steps"
    done
    modprobe -r pwm_fan || { echo "modprobe -r pwm_fan failed"; return 1; }
    echo "pwm-fan's ${h##*/} (pwmfan) holds the channel; pwm1 64 and 192 (the registers are checked on the host)"
}

# --- the program on the kernel's fan: its settings file replaced for a
# start, the packaged one put back after

conf=/etc/oled-fan-monitor.conf
# The tree's routing of GPIO 18 to the PWM, hidden by setup.sh from the
# program for the checks of lgpio on that pin.
pwm_route=/sys/firmware/devicetree/base/soc/pwm@7e20c000/pinctrl-0
show_route() { umount "$pwm_route" 2>/dev/null || true; }
hide_route() { mount --bind "$run/no-route" "$pwm_route"; }
knows_driver() {
    grep -q '^#driver = ' "$conf" || { echo "the installed program has no [fan] driver setting"; return 77; }
}
program_with() { # SETTINGS
    cp "$conf" "$state/conf-packaged"
    printf '%s\n' "$1" >"$conf"
    systemctl restart "$unit"
}
program_done() { # NAME: its lines kept as NAME.txt
    lines >"$out/$1.txt"
    systemctl stop "$unit"
    cp "$state/conf-packaged" "$conf"
}
# N LINE: waits up to 20 s for LINE among the latest start's lines past
# the first N.
line_after() {
    for _ in $(seq 1 40); do
        lines | tail -n +$(($1 + 1)) | grep -qxF "$2" && return 0
        sleep 0.5
    done
    return 1
}
# TEMP LINE: the temperature set, then the program's next LINE.
at_temp() {
    local n
    n=$(lines | wc -l)
    echo "$1" >"$run/temp"
    line_after "$n" "$2"
}

# [fan] driver = kernel-pwm at 25 kHz: the curve's duties at four
# temperatures, each the registers the kernel wrote for the same duty by
# hand (the host compares them), no lgpio thread beside the main loop,
# and no GPIO line held.
# What the program's stop left of the channel goes, so that pwm-fan can
# take it.
release_channel() {
    local chip
    chip=$(soc_pwmchip)
    if [ -e "$chip/pwm0" ]; then
        echo "left by the program: pwm0 enable $(cat "$chip/pwm0/enable"), duty $(cat "$chip/pwm0/duty_cycle") ns"
        put "$chip/pwm0/enable" 0
        put "$chip/unexport" 0
    fi
}
kernel_pwm_program() {
    knows_driver || return
    local bad="" pair temp want pid threads held report
    echo 30000 >"$run/temp"
    program_with "$(printf '[fan]\ndriver = kernel-pwm\nfrequency = 25000')"
    for pair in 30000:40 48312:50 52000:75 57000:90; do
        temp=${pair%:*}
        want=${pair#*:}
        if at_temp "$temp" "speed:$want %"; then
            echo "program-$temp $fan_period $((fan_period * want / 100)) $(pwm_clock) sysfs-$want" >>"$pwm_steps"
        else
            bad="$bad no speed:$want % at $temp;"
        fi
    done
    pid=$(prop MainPID)
    # shellcheck disable=SC2012 # thread ids: digits
    threads=$(ls /proc/"$pid"/task | wc -l)
    report=$(thread_report 5)
    held=$(gpioinfo 2>&1 | grep -c 'consumer="lg"\|"lg"')
    echo 48312 >"$run/temp"
    program_done kernel-pwm-lines
    release_channel
    grep -q '^pwm:-' "$out/kernel-pwm-lines.txt" &&
        bad="$bad $(grep -m 1 '^pwm:-' "$out/kernel-pwm-lines.txt") after the start line \"$(head -n 1 "$out/kernel-pwm-lines.txt")\";"
    [ "$threads" = 1 ] || bad="$bad $threads threads ($report);"
    [ "$held" = 0 ] || bad="$bad $held GPIO lines held by lg;"
    [ -z "$bad" ] || { echo "${bad%;}"; return 1; }
    echo "speed:40/50/75/90 % at 30, 48.312, 52 and 57 C (the registers are compared with sysfs' on the host); threads: 1 ($report); no GPIO line held"
}

# [fan] driver = kernel while pwm-fan owns the fan: the program finds its
# hwmon and shows the duty the kernel keeps.
kernel_fan_program() {
    knows_driver || return
    local h bad="" pair
    h=$(load_pwm_fan) || { echo "$h"; return 1; }
    fan_pwm1 "$h" 128 || { modprobe -r pwm_fan; return 1; }
    program_with "$(printf '[fan]\ndriver = kernel')"
    line_after 0 "kernel fan: ${h##*/}" || bad="$bad no start line 'kernel fan: ${h##*/}';"
    for pair in 128:50 192:75; do
        fan_pwm1 "$h" "${pair%:*}" || bad="$bad pwm1 ${pair%:*} not taken;"
        line_after "$(lines | wc -l)" "speed:${pair#*:} %" || bad="$bad no speed:${pair#*:} % at pwm1 ${pair%:*};"
    done
    program_done kernel-fan-lines
    modprobe -r pwm_fan || bad="$bad modprobe -r pwm_fan failed;"
    [ -z "$bad" ] || { echo "${bad%;}"; return 1; }
    echo "kernel fan: ${h##*/}, then speed:50 % and speed:75 % at pwm1 128 and 192"
}
