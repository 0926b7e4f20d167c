#!/usr/bin/env bash
# Runs a command on a machine with known readings, so that every cycle does
# the same work: private mount and network namespaces with the thermal file
# at its real path (48.312 degrees) and eth0 at 192.168.1.20, wlan0 at
# 10.0.0.7 (a veth pair, left down: nothing is sent). Directly as root,
# else (a user, or root without CAP_NET_ADMIN as in a container) through a
# user namespace.
#
#   tools/world.sh [--sweep] COMMAND [ARG...]
#
# --sweep: the temperature goes from 35 to 65 degrees and back instead, a
# degree a cycle, so that every fan step shows within half a minute: a
# degree a second, or every F seconds where OFM_SIM_SLEEP=scale:F makes the
# cycles shorter (at least 0.05 s), so that a short demo reaches a second
# fan step too.
# Exits 77, saying which step failed and why, where the world cannot be made.
set -euo pipefail
sweep=()
if [ "${1:-}" = --sweep ]; then
    sweep=(--sweep)
    shift
fi
# Inside: each step names itself when it fails, so that the probe can say which.
step() { # what command...
    local what=$1 out
    shift
    if ! out=$("$@" 2>&1); then
        echo "cannot $what: ${out:-exit status $?}" >&2
        exit 77
    fi
}
if [ "${OFM_WORLD_INSIDE:-}" != 1 ] && [ "${OFM_WORLD_INSIDE:-}" != probe ]; then
    if ! command -v ip >/dev/null; then
        echo "world.sh: ip is missing (Debian package iproute2)" >&2
        exit 77
    fi
    base=(--mount --net --propagation private)
    ways=(direct user)
    [ "$(id -u)" -ne 0 ] && ways=(user)
    whys=()
    for way in "${ways[@]}"; do
        opts=("${base[@]}")
        [ "$way" = user ] && opts=(--user --map-root-user "${base[@]}")
        # The whole world made once and thrown away, so that a failing step
        # is found before the command starts.
        if why=$(OFM_WORLD_INSIDE=probe unshare "${opts[@]}" "$0" true 2>&1); then
            OFM_WORLD_INSIDE=1 exec unshare "${opts[@]}" "$0" "${sweep[@]}" "$@"
        fi
        case $way in
        direct) whys+=("directly as root: ${why:-unshare failed}") ;;
        user) whys+=("through a user namespace: ${why:-unshare failed}") ;;
        esac
    done
    echo "world.sh: cannot make the world (private mount and network namespaces) here" >&2
    for why in "${whys[@]}"; do
        echo "world.sh:   $why" >&2
    done
    echo "world.sh: it needs root with CAP_SYS_ADMIN and CAP_NET_ADMIN, or unprivileged user namespaces, and / a mount point (not a plain chroot)" >&2
    exit 77
fi
inside=$OFM_WORLD_INSIDE
unset OFM_WORLD_INSIDE
zone=/sys/class/thermal/thermal_zone0
step "mount a tmpfs over /sys/class/thermal" mount -t tmpfs -o mode=0755 thermal /sys/class/thermal
mkdir $zone
# Renamed into place, so that a read never finds half a value.
set_temp() {
    echo "$1" >$zone/.temp && mv $zone/.temp $zone/temp
}
set_temp 48312
step "make a veth pair (ip link add)" ip link add wlan0 type veth peer name eth0
step "give wlan0 an address" ip addr add 10.0.0.7/8 dev wlan0
step "give eth0 an address" ip addr add 192.168.1.20/24 dev eth0
[ "$inside" = probe ] && exit 0
if [ ${#sweep[@]} -gt 0 ]; then
    set_temp 35250
    main=$$
    tick=1
    case ${OFM_SIM_SLEEP:-} in
    scale:*) tick=$(awk -v f="${OFM_SIM_SLEEP#scale:}" 'BEGIN { f += 0; print (f < 0.05 ? 0.05 : f) }') ;;
    esac
    # Ends soon after the command (which takes this shell's process) does.
    (
        t=35 step=1
        while sleep "$tick" && kill -0 $main 2>/dev/null; do
            t=$((t + step))
            [ $t -ge 65 ] && step=-1
            [ $t -le 35 ] && step=1
            set_temp "$((t * 1000 + (t * 137) % 1000))"
        done
    ) </dev/null >/dev/null 2>&1 &
fi
exec "$@"
