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

# The kernel's pwm-fan on the same channel: its hwmon, and its duty
# following what its pwm1 is set to.
kernel_pwm_fan() {
    local h="" n v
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
    # The PWM is its: sysfs cannot take the channel.
    if echo 0 >"$(soc_pwmchip)/export" 2>/dev/null; then
        echo "pwm0 could be exported while pwm-fan holds it"
        modprobe -r pwm_fan
        return 1
    fi
    for v in 64 192; do
        put "$h/pwm1" "$v" || { modprobe -r pwm_fan; return 1; }
        [ "$(cat "$h/pwm1")" = "$v" ] || { echo "pwm1 reads $(cat "$h/pwm1") after $v"; modprobe -r pwm_fan; return 1; }
        echo "pwmfan-$v $fan_period $((fan_period * v / 255)) $(pwm_clock)" >>"$pwm_steps"
    done
    modprobe -r pwm_fan || { echo "modprobe -r pwm_fan failed"; return 1; }
    echo "pwm-fan's ${h##*/} (pwmfan) holds the channel; pwm1 64 and 192 (the registers are checked on the host)"
}
