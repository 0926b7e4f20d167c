#!/bin/bash
# Early in every boot of the guest, before the service: the board the
# program expects, made of the kernel's own devices. GPIO chips 0-4 of 54
# lines each (gpio-sim), I2C bus 1 with a device at 0x3c (i2c-stub after the
# PIIX4 SMBus adapter, which takes bus 0), the thermal zone on a tmpfs and
# eth0 with an address. eth0 stays down and its hub reaches nothing.
set -euo pipefail
state=/var/lib/ofm-vmtest

modprobe gpio-sim
board=/sys/kernel/config/gpio-sim/board
mkdir -p "$board"
for b in 0 1 2 3 4; do
    mkdir -p "$board/bank$b"
    echo 54 >"$board/bank$b/num_lines"
done
echo 1 >"$board/live"

mount -t tmpfs -o mode=0755,size=1m thermal /sys/class/thermal
mkdir /sys/class/thermal/thermal_zone0
echo 48312 >/sys/class/thermal/thermal_zone0/temp

ip addr add 192.168.1.20/24 dev eth0

# Every I2C write on the bus, with its bytes.
tracing=/sys/kernel/tracing
mountpoint -q "$tracing" || mount -t tracefs tracefs "$tracing"
echo 16384 >"$tracing/buffer_size_kb"
echo 1 >"$tracing/events/smbus/smbus_write/enable"
echo 1 >"$tracing/events/smbus/smbus_result/enable"
# The checks find the fan line's global number in gpiolib's list.
mountpoint -q /sys/kernel/debug || mount -t debugfs debugfs /sys/kernel/debug

modprobe i2c_piix4
modprobe i2c-dev
if [ -e "$state/late-i2c" ]; then
    # The boot race: the bus appears while the service is already queued.
    # It stays in this unit's cgroup, which remains active.
    setsid sh -c 'sleep 6; modprobe i2c-stub chip_addr=0x3c' </dev/null >/dev/null 2>&1 &
else
    modprobe i2c-stub chip_addr=0x3c
fi
udevadm settle
