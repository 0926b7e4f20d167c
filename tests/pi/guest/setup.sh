#!/bin/bash
# Early in the emulated Pi's boot, before the service: a temperature the
# test sets (a file bound over the SoC's thermal zone; unbinding it shows the
# real one), eth0 with an address (a dummy interface that stays down), and
# every I2C write traced with its bytes.
set -euo pipefail
run=/run/ofm-pitest
zone=/sys/class/thermal/thermal_zone0

# QEMU's BCM2711 (the emulated Pi 4) has no thermal sensor: the zone the
# test sets is a directory of its own there.
sensor=1
tr '\0' '\n' </proc/device-tree/compatible | grep -qx 'brcm,bcm2711' && sensor=
# The SoC's drivers are modules that udev may load late on a slow machine.
modprobe -a bcm2835_thermal i2c_bcm2835 i2c-dev
for _ in $(seq 1 120); do
    { [ -z "$sensor" ] || [ -e "$zone/temp" ]; } && [ -e /dev/i2c-1 ] && break
    sleep 0.5
done

mkdir -p "$run"
echo 48312 >"$run/temp"
if [ -z "$sensor" ]; then
    mount -t tmpfs ofm-thermal /sys/class/thermal
    mkdir "$zone"
    echo ofm-test >"$zone/type"
    : >"$zone/temp"
fi
mount --bind "$run/temp" "$zone/temp"

# The emulated Pi 4's tree routes GPIO 18 to the PWM (the fan overlay), and
# the program leaves such a pin to the kernel: until the kernel-PWM checks
# the routing is hidden from it, so that the checks of lgpio on GPIO 18
# see a Pi without the overlay.
pwm_route=/sys/firmware/devicetree/base/soc/pwm@7e20c000/pinctrl-0
if [ -d /proc/device-tree/pwm-fan ] && [ -e "$pwm_route" ]; then
    : >"$run/no-route"
    mount --bind "$run/no-route" "$pwm_route"
fi

ip link add eth0 type dummy
ip addr add 192.168.1.20/24 dev eth0

tracing=/sys/kernel/tracing
mountpoint -q "$tracing" || mount -t tracefs tracefs "$tracing"
echo 8192 >"$tracing/buffer_size_kb"
echo 1 >"$tracing/events/smbus/smbus_write/enable"

