#!/usr/bin/env bash
# The whole stack in a Debian 12 guest under qemu: the package built against
# the real lgpio and installed with apt, systemd as PID 1, the kernel's
# gpio-sim and i2c-stub devices, and the checks of tests/vm/guest/checks.sh,
# one line each. The image is built once; the guest boots twice (the second
# boot for the I2C bus that comes late) and powers itself off.
# Usage: tests/vm/run.sh [WORK_DIR] (default build-vm/). Exit status 77 with
# the reason where it cannot run, 1 when a check fails.
# HOST_BUILD: a simulated-board build directory with ofm-i2c-replay (default
# build/ as tools/test leaves it, else one of its own in WORK_DIR).
#
# The checks, in the guest:
#   - the service starting and staying up, and its journal (its first line
#     at each start names i2c-stub's adapter, which the others pass over);
#   - the frames decoded from the kernel's I2C trace against the golden
#     pictures, and the fan pin's frequency and duty, timed from the
#     kernel's gpio_value tracepoint in a trace instance of its own (nothing
#     polls the line; the kernel runs with nohz=off; a reading that is off
#     is taken a second time; tests/pin_periods.h works the figures out);
#   - the bill: each thread's CPU from /proc/PID/task/*/stat over 20 s, the
#     memory from smaps_rollup (VmRSS lags on 6.1), and the journal's disk
#     writes (write_bytes, /proc/diskstats) with the lines in the system
#     journal and in their own namespace, 30 s each way
#     (OFM_VM_JOURNAL_SECONDS), failing when the namespace way is over
#     1 MB a day or the system-journal way shows no more than that (a
#     blind window); docs/costs.md says how to read it;
#   - the header's GPIO chip on two boards of gpio-sim chips with their
#     labels and numbers (a Pi 5 of the 6.12.96 numbering, 11 to 15; a CM5
#     before 6.6.45), each with its cpuinfo bound over /proc/cpuinfo;
#   - the faults: a second instance by hand while the service runs; the
#     service started while flock /dev/i2c-1 holds the bus (it waits, then
#     draws, not restarted); the namespace's journald killed (back by
#     itself, the lines whole) or unable to start (the service runs);
#   - the boot race (multi-user.target, as a Lite system boots) and the
#     package's life: installed with no udev trigger and no 90 s wait, an
#     upgrade runs the new program, remove stops it with display-off,
#     purge leaves no link, journal directory or journald, installed again
#     it is disabled.
# Needs root; about 10 minutes on 2 cores. Without qemu, the kernel's
# source or headers, or lgpio's tarball it says why (77).
set -euo pipefail
# shellcheck source=../guest_host.sh
. "$(dirname "$0")/../guest_host.sh"
host_start vm "the VM test" "${1:-$root/build-vm}"
vm=$root/tests/vm

[ "$(id -u)" = 0 ] || cannot "it needs root (mmdebstrap, chroot, mkfs.ext4 -d of a root file system)"
need_tools qemu-system-x86_64:qemu-system-x86 mmdebstrap:mmdebstrap mkfs.ext4:e2fsprogs \
    debugfs:e2fsprogs dpkg-scanpackages:dpkg-dev dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian gcc:gcc
[ -f /usr/src/linux-source-6.1.tar.xz ] || cannot "no kernel source (package linux-source-6.1)"
# The guest runs the kernel whose headers are installed, so that the GPIO
# simulator module built here loads there.
krel=$(dpkg-query -W -f '${Depends}' linux-headers-amd64 2>/dev/null | grep -o 'linux-headers-[^ ,]*' | head -n 1)
krel=${krel#linux-headers-}
# shellcheck disable=SC2015 # the reason when either test is false
[ -n "$krel" ] && [ -d "/usr/src/linux-headers-$krel" ] || cannot "no kernel headers (package linux-headers-amd64)"

# --- the real lgpio, the program built against it, both packaged
build_packages native pi
# The same package under a later version, for the upgrade in the guest.
rm -rf "$work/upgrade" "$work/debs-upgrade"
mkdir -p "$work/debs-upgrade"
dpkg-deb -R "$work"/debs/oled-fan-monitor_*.deb "$work/upgrade"
sed -i 's/^Version: .*/&+vmtest1/' "$work/upgrade/DEBIAN/control"
dpkg-deb -b "$work/upgrade" "$work/debs-upgrade/" >/dev/null

build_replay
"$vm/build-module.sh" "$krel" "$work/module" >/dev/null
gcc -O2 -Wall -static -o "$work/pin_trace" "$vm/pin_trace.c"
log "built lgpio, the package, gpio-sim.ko for $krel and the host tools"

# --- the guest's root file system
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
r=$work/rootfs
# OFM_VM_BASE: a tarball of the bare guest to reuse between runs (made on the
# first); CI builds it afresh.
new_root "$r" "${OFM_VM_BASE:-}" mmdebstrap --variant=minbase --quiet \
    --include="systemd,systemd-sysv,udev,kmod,iproute2,procps,bc,initramfs-tools,zstd,linux-image-$krel" \
    bookworm "$r" "$sources"
install -D -m 644 "$work/module/gpio-sim.ko" "$r/lib/modules/$krel/extra/gpio-sim.ko"
chroot "$r" depmod "$krel"
cp "$r/boot/vmlinuz-$krel" "$work/vmlinuz"
cp "$r/boot/initrd.img-$krel" "$work/initrd.img"
local_archive "$r"
mkdir -p "$r/root/debs-upgrade"
cp "$work"/debs-upgrade/oled-fan-monitor_*.deb "$r/root/debs-upgrade/"
lib=$r/usr/local/lib/ofm-vmtest
mkdir -p "$lib"
install -m 755 "$vm/guest/setup.sh" "$vm/guest/checks.sh" "$work/pin_trace" "$lib/"
install -m 644 "$vm/guest/cpuinfo-pi5" "$vm/guest/"*.awk "$root/tests/guest_checks.sh" "$lib/"
# How long the journal check measures each way (OFM_VM_JOURNAL_SECONDS, for
# a longer run by hand).
journal_seconds=${OFM_VM_JOURNAL_SECONDS:-30}
echo "$journal_seconds" >"$lib/journal-seconds"
# A persistent system journal, as on Raspberry Pi OS.
mkdir -p "$r/var/log/journal"
# The call table, where this tree builds it: run against the real lgpio in
# the guest, compared with its golden output on the host.
calls=$(find "$work/build-pkg" -name ofm-lgpio-calls -type f -perm -u+x | head -n 1)
[ -z "$calls" ] || install -m 755 "$calls" "$lib/"
install -m 644 "$vm/guest/ofm-vmtest-setup.service" "$vm/guest/ofm-vmtest.service" "$r/etc/systemd/system/"
mkdir -p "$r/etc/systemd/system/sysinit.target.wants" "$r/etc/systemd/system/multi-user.target.wants"
ln -sf ../ofm-vmtest-setup.service "$r/etc/systemd/system/sysinit.target.wants/"
ln -sf ../ofm-vmtest.service "$r/etc/systemd/system/multi-user.target.wants/"
for t in apt-daily.timer apt-daily-upgrade.timer; do ln -sf /dev/null "$r/etc/systemd/system/$t"; done
# It boots to multi-user.target, as a Lite system does: a unit that only
# graphical.target wants would not start.
ln -sf /lib/systemd/system/multi-user.target "$r/etc/systemd/system/default.target"
# Plain Debian: no gpio or i2c group and no rule for their devices, which
# the package makes.
echo ofm-vm >"$r/etc/hostname"
mkdir -p "$r/var/lib/ofm-vmtest"
rm -f "$work/root.img"
# Inode tables written now, not by the kernel in the background while the
# guest measures its disk writes.
mkfs.ext4 -q -F -L root -E lazy_itable_init=0,lazy_journal_init=0 -d "$r" "$work/root.img" 3G
remove_tree vm "$r"
log "guest image built"

# --- boot it; the guest reboots once and powers off
accel=${OFM_VM_ACCEL:-tcg,thread=multi}
rc=0
# nohz=off: under emulation, restarting a stopped tick costs the guest a few
# hundred microseconds, which lands on the edge after the PWM's long phase
# and reads as about 3 points more duty at 90 %.
timeout $((1500 + 2 * journal_seconds)) qemu-system-x86_64 -M pc -accel "$accel" -cpu max -smp 2 -m 1024 \
    -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rw net.ifnames=0 loglevel=4 nohz=off" \
    -drive file="$work/root.img",format=raw,if=virtio \
    -netdev hubport,id=n0,hubid=0 -device virtio-net-pci,netdev=n0 \
    -display none -monitor none -serial file:"$work/serial.log" 2>"$work/qemu.log" || rc=$?
[ "$rc" = 0 ] || { echo "vm: qemu ended with status $rc (124: the guest did not finish in time)"; cat "$work/qemu.log"; }
log "guest done"

rm -rf "$work/out"
guest_results /var/lib/ofm-vmtest/out

# --- what the host compares: the frames on the bus, the lgpio call table
lgpio_table() {
    local golden=$root/tests/golden/lgpio-calls.txt
    [ -n "$calls" ] || { echo "no ofm-lgpio-calls target in this tree yet"; return 77; }
    [ -f "$golden" ] || { echo "no $golden"; return 1; }
    diff -u "$golden" "$work/out/lgpio-calls.txt" || { echo "the real lgpio differs from the table"; return 1; }
    echo "$(wc -l <"$golden") calls: the real lgpio returns what the simulated board does"
}
host_check "bus trace" replay
host_check "bus trace of the fitted panel" replay_fitted
host_check "lgpio call table" lgpio_table
finish "VM checks"
