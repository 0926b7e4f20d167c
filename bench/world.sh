#!/usr/bin/env bash
# Runs a command on a machine with known readings, so that every cycle does
# the same work: private mount and network namespaces with the thermal file
# at its real path (48.312 degrees) and eth0 at 192.168.1.20, wlan0 at
# 10.0.0.7 (a veth pair, left down: nothing is sent). Directly as root, else
# through a user namespace.
#
#   bench/world.sh [--sweep] COMMAND [ARG...]
#
# --sweep: the temperature goes from 35 to 65 degrees and back instead, a
# degree a second, so that every fan step shows within half a minute.
# Exits 77, saying why, where the namespaces cannot be made.
set -euo pipefail
sweep=()
if [ "${1:-}" = --sweep ]; then
    sweep=(--sweep)
    shift
fi
if [ "${OFM_WORLD_INSIDE:-}" != 1 ]; then
    opts=(--mount --net --propagation private)
    [ "$(id -u)" -ne 0 ] && opts+=(--map-root-user)
    if ! command -v ip >/dev/null; then
        echo "world.sh: ip is missing (Debian package iproute2)" >&2
        exit 77
    fi
    # Tried first, so that a machine without them gets a reason.
    if ! why=$(unshare "${opts[@]}" true 2>&1); then
        echo "world.sh: cannot make private mount and network namespaces here: ${why:-unshare failed}" >&2
        echo "world.sh: they need root or unprivileged user namespaces, and / a mount point (not a plain chroot)" >&2
        exit 77
    fi
    OFM_WORLD_INSIDE=1 exec unshare "${opts[@]}" "$0" "${sweep[@]}" "$@"
fi
unset OFM_WORLD_INSIDE
zone=/sys/class/thermal/thermal_zone0
mount -t tmpfs -o mode=0755 thermal /sys/class/thermal
mkdir $zone
# Renamed into place, so that a read never finds half a value.
set_temp() {
    echo "$1" >$zone/.temp && mv $zone/.temp $zone/temp
}
set_temp 48312
ip link add wlan0 type veth peer name eth0
ip addr add 10.0.0.7/8 dev wlan0
ip addr add 192.168.1.20/24 dev eth0
if [ ${#sweep[@]} -gt 0 ]; then
    set_temp 35250
    main=$$
    # Ends soon after the command (which takes this shell's process) does.
    (
        t=35 step=1
        while sleep 1 && kill -0 $main 2>/dev/null; do
            t=$((t + step))
            [ $t -ge 65 ] && step=-1
            [ $t -le 35 ] && step=1
            set_temp "$((t * 1000 + (t * 137) % 1000))"
        done
    ) </dev/null >/dev/null 2>&1 &
fi
exec "$@"
