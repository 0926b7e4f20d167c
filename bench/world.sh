#!/usr/bin/env bash
# Runs a command on a machine with known readings, so that every cycle does
# the same work: private mount and network namespaces with the thermal file
# at its real path (48.312 degrees) and eth0 at 192.168.1.20, wlan0 at
# 10.0.0.7 (a veth pair, left down: nothing is sent). Directly as root, else
# through a user namespace.
set -euo pipefail
if [ "${OFM_WORLD_INSIDE:-}" != 1 ]; then
    opts=(--mount --net --propagation private)
    [ "$(id -u)" -ne 0 ] && opts+=(--map-root-user)
    OFM_WORLD_INSIDE=1 exec unshare "${opts[@]}" "$0" "$@"
fi
unset OFM_WORLD_INSIDE
mount -t tmpfs -o mode=0755 thermal /sys/class/thermal
mkdir /sys/class/thermal/thermal_zone0
echo 48312 >/sys/class/thermal/thermal_zone0/temp
ip link add wlan0 type veth peer name eth0
ip addr add 10.0.0.7/8 dev wlan0
ip addr add 192.168.1.20/24 dev eth0
exec "$@"
