#!/usr/bin/env bash
# The package on an emulated Raspberry Pi 3: Debian 13 arm64 with its own
# kernel on QEMU 10's raspi3b (TCG), the SoC's GPIO and I2C controllers, an
# I2C device at 0x3c on bus 1 to acknowledge the panel's writes, and the
# checks of tests/pi/guest/checks.sh, one line each. The host replays the
# traced bus writes into the emulated panel and times the fan pin's edges
# from QEMU's trace of the guest's GPIO writes while the guest runs.
# Usage: tests/pi/run.sh [WORK_DIR] (default build-pi/). Exit status 77 with
# the reason where it cannot run, 1 when a check fails.
# OFM_PI_BASE: a tarball of the bare arm64 root to reuse between runs (made
# on the first); CI builds it afresh.
# HOST_BUILD: a simulated-board build directory with ofm-i2c-replay (default
# build/ as tools/test leaves it, else one of its own in WORK_DIR).
#
# The steps: lgpio cross-built from the tarball and packaged as Raspberry Pi
# OS has it (liblgpio1, liblgpio-dev) in a local archive that stands in for
# the Raspberry Pi archive; a bare Debian 13 arm64 root (mmdebstrap under
# qemu-user); in a copy of it, the README's pi-build blocks run as written
# by its user pi under qemu-user on a git clone of the tree (with the
# working tree's changes) in ~/oled-fan-monitor: the package, then cmake
# --install, its upgrade and its removal, after which nothing may be left
# under /usr/local. The package those blocks left in ~pi is what the
# emulated Pi installs with apt. QEMU 10 comes from bookworm-backports
# through an apt configuration of the test's own, unpacked into the work
# directory (its files conflict with the qemu-system-x86 of tests/vm); the
# host's sources are left alone. The initrd is made on the host (a static
# init and the SD card's modules), not by initramfs-tools under emulation.
#
# The checks, in the guest: boot, the devices (pinctrl-bcm2835 as
# gpiochip0, i2c-bcm2835 behind /dev/i2c-1), the package and its Depends,
# active at 10 s and 60 s without a restart, the journal's lines, the bus
# trace (24 + 524 + 2 + 524 writes, then 524 a frame) and its frames
# against the golden pictures, the thermal file bound over the SoC's zone
# and the SoC's own zone, the chip and line the program holds (gpioinfo),
# systemctl stop ending with 8d 10 ae, the bill (docs/costs.md), and every
# README block marked pi, in order, as the login user pi.
# GPIO 18's frequency and duty at 30, 48.312, 52 and 57 degrees are timed
# from the host: QEMU's memory_region_ops_write trace stamps the guest's
# writes to GPSET0 and GPCLR0 for two seconds (polling the level register
# through the monitor takes QEMU's lock too often and misreads a loaded
# guest); the guest boots with nohz=off; the figures are the medians of the
# steady periods (tests/pin_periods.h), read up to three times. The
# program's pin is judged against lgpio alone in the same run
# (ofm-pwm-reference at 40, 50, 75 and 90 %): lgpio alone within 5 Hz and 8
# points of the nominal figures, the program within 2 Hz and 2.5 points of
# lgpio alone.
# Needs root; without QEMU 10 or Debian 13's arm64 packages it says why (77).
set -euo pipefail
# shellcheck source=../guest_host.sh
. "$(dirname "$0")/../guest_host.sh"
host_start pi "the emulated Pi" "${1:-$root/build-pi}"
pi=$root/tests/pi

[ "$(id -u)" = 0 ] || cannot "it needs root (mmdebstrap, chroot, binfmt_misc, mkfs.ext4 -d of a root file system)"
need_tools mmdebstrap:mmdebstrap arch-test:arch-test cpio:cpio xz:xz-utils mkfs.ext4:e2fsprogs debugfs:e2fsprogs \
    dpkg-scanpackages:dpkg-dev lintian:lintian hardening-check:devscripts gcc:gcc aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
    qemu-aarch64-static:qemu-user-static apt-get:apt

r=$work/rootfs
cleanup() {
    [ -z "${qemu_pid:-}" ] || kill "$qemu_pid" 2>/dev/null || true
    [ -z "${watch_pid:-}" ] || kill "$watch_pid" 2>/dev/null || true
    if [ -n "${binfmt_ours:-}" ]; then echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt_ours" || true; fi
}
trap cleanup EXIT

# --- QEMU 10, unpacked beside the host's own (its common files conflict
# with the qemu-system-x86 that the x86 VM test uses): downloaded from
# bookworm-backports through an apt configuration of its own.
qemu=$work/qemu
if [ ! -x "$qemu/usr/bin/qemu-system-aarch64" ]; then
    apt_dir=$work/apt
    rm -rf "$apt_dir" "$qemu"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$qemu"
    echo "deb http://deb.debian.org/debian bookworm-backports main" >"$apt_dir/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o APT::Architectures=amd64 -o APT::Sandbox::User=root)
    apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 ||
        cannot "bookworm-backports is out of reach ($(tail -n 1 "$apt_dir/update.log"))"
    (cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" download \
        'qemu-system-arm/bookworm-backports' 'qemu-system-common/bookworm-backports' 'qemu-system-data/bookworm-backports') \
        >"$apt_dir/download.log" 2>&1 || cannot "no QEMU 10 from bookworm-backports ($(tail -n 1 "$apt_dir/download.log"))"
    for d in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$d" "$qemu"; done
fi
export QEMU_MODULE_DIR=$qemu/usr/lib/x86_64-linux-gnu/qemu
qemu_bin=$qemu/usr/bin/qemu-system-aarch64
missing=$(ldd "$qemu_bin" | awk '/not found/ {print $1}' | tr '\n' ' ')
[ -z "$missing" ] || cannot "QEMU 10 lacks libraries: $missing"
"$qemu_bin" -machine help | grep -q '^raspi3b ' || cannot "this QEMU has no raspi3b"
log "$("$qemu_bin" --version | head -n 1)"

# --- the real lgpio cross-built and packaged as the Raspberry Pi archive
# has it (liblgpio1, liblgpio-dev); the program's package is built later,
# in the arm64 root, by the README's own steps
rc=0
"$root/tools/lgpio-prefix" "$work/lgpio" arm64 >"$work/lgpio.log" 2>&1 || rc=$?
[ "$rc" = 77 ] && cannot "the lgpio source tarball is not there"
[ "$rc" = 0 ] || { cat "$work/lgpio.log"; exit 1; }
rm -rf "$work/debs"
"$root/tests/vm/lgpio-deb.sh" "$work/lgpio" "$work/debs" arm64 >/dev/null
build_replay
gcc -O2 -Wall -o "$work/pin_monitor" "$pi/pin_monitor.c"
aarch64-linux-gnu-g++ -O2 -Wall -std=c++20 -I"$root/board" -o "$work/pwm_reference" "$root/tests/pwm_reference.cpp" \
    -L"$work/lgpio/lib" -llgpio
log "built lgpio's packages and the host tools"

# --- the arm64 root, made under qemu-user through binfmt_misc
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || cannot "no binfmt_misc to run arm64 programs"
fi
# An entry of another run of this test goes when that run ends: where
# there is one, this run registers its own too (the newest is tried first).
if ! arch-test arm64 >/dev/null 2>&1 || compgen -G '/proc/sys/fs/binfmt_misc/ofm-aarch64*' >/dev/null; then
    binfmt_ours=ofm-aarch64-$$
    printf '%s' ":$binfmt_ours"':M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:FC' \
        >/proc/sys/fs/binfmt_misc/register || { binfmt_ours=""; cannot "cannot register qemu-aarch64-static with binfmt_misc"; }
fi
arm64_root() {
    # The kernel's package wants an initrd tool; its initrd is made on the
    # host below instead, which is much faster than under emulation.
    # shellcheck disable=SC2016 # $1 is the root, which mmdebstrap passes the hook
    local noinitrd='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs &&
        printf "#!/bin/sh\nexit 0\n" >"$1/usr/sbin/update-initramfs" && chmod 755 "$1/usr/sbin/update-initramfs"'
    local rc=0
    mmdebstrap --variant=minbase --architectures=arm64 --quiet \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
        --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-include=/usr/share/man/man[58]/oled-fan-monitor*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' \
        --essential-hook="$noinitrd" \
        --include=systemd,systemd-sysv,udev,dbus,kmod,iproute2,procps,sudo,i2c-tools,gpiod,man-db,linux-image-arm64 \
        trixie "$r" http://deb.debian.org/debian >"$work/mmdebstrap.log" 2>&1 || rc=$?
    if [ "$rc" != 0 ]; then
        tail -n 5 "$work/mmdebstrap.log"
        remove_tree pi "$r"
        grep -q 'Unable to locate package\|Failed to fetch\|Temporary failure' "$work/mmdebstrap.log" &&
            cannot "Debian 13's arm64 packages (the kernel among them) cannot be had"
        exit 1
    fi
}
new_root "$r" "${OFM_PI_BASE:-}" arm64_root
log "arm64 root ready"

# --- the README's build blocks (pi-build), run as written by the login
# user pi in a copy of the bare root under qemu-user, with the Debian 13
# archive and lgpio's packages in a local one, which stands in for the
# Raspberry Pi archive. The package they leave in pi's home is the one the
# emulated Pi installs.
b=$work/buildroot
build_results=$work/build-results
: >"$build_results"
remove_tree pi "$b"
cp -a "$r" "$b"
mkdir -p "$b/var/local/ofm-debs"
cp "$work"/debs/*.deb "$b/var/local/ofm-debs/"
(cd "$b/var/local/ofm-debs" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
echo 'deb [trusted=yes] file:/var/local/ofm-debs ./' >"$b/etc/apt/sources.list.d/ofm-local.list"
# A link there may point into the host's /run: replaced, never written through.
rm -f "$b/etc/resolv.conf"
cp -L /etc/resolv.conf "$b/etc/resolv.conf"
chroot "$b" useradd -m -s /bin/bash -G sudo pi
# sudo looks up the name of the host, whose name the chroot shares.
printf '127.0.1.1\t%s\n' "$(hostname)" >>"$b/etc/hosts"
echo 'pi ALL=(ALL) NOPASSWD: ALL' >"$b/etc/sudoers.d/pi"
chmod 440 "$b/etc/sudoers.d/pi"
# The source tree in ~/oled-fan-monitor, cloned with git as the README
# says, with the working tree's changes to tracked files over it; a tree
# without git is copied there, the README's other way.
src=$b/home/pi/oled-fan-monitor
if head=$(git -C "$root" rev-parse HEAD 2>/dev/null); then
    git clone -q "$root" "$src"
    git -C "$src" checkout -q --detach "$head"
    (cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$src"
else
    mkdir -p "$src"
    (cd "$root" && tar --exclude='./build*' --exclude=./out -cf - .) | tar -xf - -C "$src"
fi
chown -R 1000:1000 "$src"
mkdir -p "$b/var/lib/ofm-build"
(cd "$root" && tools/doc-blocks README.md pi-build) >"$b/var/lib/ofm-build/blocks.sh"
awk -v d="$b/var/lib/ofm-build" '/^# --- / { n++; f = sprintf("%s/%02d", d, n); print substr($0, 7) > (f ".name") } { print > f }' \
    "$b/var/lib/ofm-build/blocks.sh"
chmod -R a+rX "$b/var/lib/ofm-build"
# BLOCK: as pi, in a mount namespace of its own whose /proc goes with it.
build_block() {
    local rc=0
    # shellcheck disable=SC2016 # $1 and $2 are the inner shell's arguments
    timeout 1500 unshare -m --propagation private sh -c 'mount -t proc proc "$1/proc" && chroot "$1" runuser -l pi -c "bash -e $2"' \
        sh "$b" "/var/lib/ofm-build/$1" >"$work/build-$1.log" 2>&1 </dev/null || rc=$?
    if [ "$rc" = 0 ]; then
        echo "ok   README $(cat "$b/var/lib/ofm-build/$1.name"): ran as pi in the arm64 root: $(grep -v '^#\|^$' "$b/var/lib/ofm-build/$1" | head -n 1) ..."
    else
        cat "$work/build-$1.log"
        echo "FAIL README $(cat "$b/var/lib/ofm-build/$1.name"): exit status $rc"
    fi >>"$build_results"
    return "$rc"
}
# DEB: lintian (no error or warning) and Debian's hardening on the package
# the README built, as CI holds the packages it builds itself.
deb_checks() {
    if lintian --allow-root --fail-on error,warning --pedantic --display-info "$1" >"$work/lintian.log" 2>&1; then
        echo "ok   lintian on the README's package: no error or warning; $(grep -c '^[IP]: ' "$work/lintian.log") pedantic or informational tags ($work/lintian.log)"
    else
        cat "$work/lintian.log"
        echo "FAIL lintian on the README's package: $(grep -E '^[EW]: ' "$work/lintian.log" | paste -sd '|')"
    fi
    rm -rf "$work/deb-x"
    dpkg-deb -x "$1" "$work/deb-x"
    if hardening-check --nocfprotection "$work/deb-x/usr/bin/oled-fan-monitor" >"$work/hardening.log" 2>&1; then
        echo "ok   hardening of the README's package: $(grep -c ': yes' "$work/hardening.log") of Debian's protections"
    else
        cat "$work/hardening.log"
        echo "FAIL hardening of the README's package: see above"
    fi
}
n_blocks=0
for f in "$b"/var/lib/ofm-build/??; do
    [ -f "$f" ] || continue
    n_blocks=$((n_blocks + 1))
    build_block "$(basename "$f")" || true
    if [ "$n_blocks" = 1 ]; then
        # The first block makes the package: without it the Pi has nothing to install.
        debs=("$b"/home/pi/oled-fan-monitor_*.deb)
        if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
            cat "$build_results"
            echo "pi: the README's package step left no single .deb in pi's home: ${debs[*]}"
            exit 1
        fi
        cp "${debs[0]}" "$work/debs/"
        dpkg-deb -I "${debs[0]}" >"$work/deb-info.txt"
        deb_checks "${debs[0]}" >>"$build_results"
        log "the README's steps built $(basename "${debs[0]}") in the arm64 root"
    fi
done
if [ "$n_blocks" = 0 ]; then
    echo "pi: no README block is marked pi-build (tools/doc-blocks README.md pi-build printed none): no package to install"
    exit 1
fi
# The README's removal after cmake --install leaves nothing of it behind.
left=$(cd "$b/usr/local" && find . -path '*oled-fan-monitor*' | head -n 5 | tr '\n' ' ')
if [ -z "$left" ]; then
    echo "ok   README removal after cmake --install: nothing of oled-fan-monitor left under /usr/local"
else
    echo "FAIL README removal after cmake --install: left under /usr/local: $left"
fi >>"$build_results"
remove_tree pi "$b"
log "the README's build blocks: $n_blocks"

# --- the guest as a Pi is set up: the kernel beside the root, the package's
# libraries from a local archive (no network), a login user with sudo, the
# groups Raspberry Pi OS has, a persistent journal
# shellcheck disable=SC2012 # the one kernel's release: a plain name
krel=$(ls "$r/lib/modules" | head -n 1)
dtb=$r/usr/lib/linux-image-$krel/broadcom/bcm2837-rpi-3-b.dtb
for f in "$r/boot/vmlinuz-$krel" "$dtb"; do
    [ -f "$f" ] || { echo "pi: the root has no $f"; exit 1; }
done
cp "$r/boot/vmlinuz-$krel" "$work/vmlinuz"
cp "$dtb" "$work/board.dtb"
# The Pi 4 step (tests/pi4/run.sh) boots the same kernel and image.
cp "$r/usr/lib/linux-image-$krel/broadcom/bcm2711-rpi-4-b.dtb" "$work/pi4.dtb"
# The initrd: a static init and the modules that reach the SD card's ext4,
# each after those it needs (modules.dep lists them last first); ext4 asks
# for crc32c by name, which only modprobe would resolve.
initrd=$work/initrd
rm -rf "$initrd"
mkdir -p "$initrd/modules"
aarch64-linux-gnu-gcc -O2 -Wall -static -o "$initrd/init" "$pi/initrd_init.c"
mods=$r/lib/modules/$krel
declare -A have
n=0
for m in sdhci-iproc bcm2835 mmc_block crc32c_generic ext4; do
    line=$(grep -E "(^|/)$m\.ko(\.xz|\.zst)?:" "$mods/modules.dep") || continue # built in
    for f in $(echo "${line#*:}" | tr ' ' '\n' | tac) "${line%%:*}"; do
        # shellcheck disable=SC2015 # the next when either test is false
        [ -n "$f" ] && [ -z "${have[$f]:-}" ] || continue
        have[$f]=1
        n=$((n + 1))
        name=$(basename "$f")
        name=${name%.xz}
        name=${name%.zst}
        case $f in
        *.xz) xz -dc "$mods/$f" ;;
        *.zst) zstd -qdc "$mods/$f" ;;
        *) cat "$mods/$f" ;;
        esac >"$initrd/modules/$(printf %02d "$n")-$name"
    done
done
(cd "$initrd" && find . | cpio -o -H newc -R 0:0 --quiet) >"$work/initrd.img"
local_archive "$r"
chroot "$r" groupadd -f -r gpio
chroot "$r" groupadd -f -r i2c
chroot "$r" useradd -m -s /bin/bash -G sudo,gpio,i2c pi
echo 'pi ALL=(ALL) NOPASSWD: ALL' >"$r/etc/sudoers.d/pi"
chmod 440 "$r/etc/sudoers.d/pi"
# The README's blocks install the package from the login user's home.
install -o 1000 -g 1000 -m 644 "$work"/debs/oled-fan-monitor_*.deb "$r/home/pi/"
install -m 644 "$pi/guest/60-gpio-i2c-groups.rules" "$r/etc/udev/rules.d/"
mkdir -p "$r/var/log/journal"
printf 'blacklist %s\n' hci_uart btbcm brcmfmac vc4 snd_bcm2835 >"$r/etc/modprobe.d/ofm-pi.conf"
echo ofm-pi >"$r/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tofm-pi\n' >"$r/etc/hosts"
lib=$r/usr/local/lib/ofm-pitest
mkdir -p "$lib" "$r/var/lib/ofm-pitest"
install -m 755 "$pi/guest/setup.sh" "$pi/guest/checks.sh" "$work/pwm_reference" "$lib/"
install -m 644 "$root/tests/guest_checks.sh" "$pi/guest/kernel_pwm.sh" "$lib/"
# The README's blocks for the Pi, run as written by the login user.
if [ -x "$root/tools/doc-blocks" ]; then
    (cd "$root" && tools/doc-blocks README.md pi) >"$lib/doc-blocks.sh"
fi
install -m 644 "$pi/guest/ofm-pitest-setup.service" "$pi/guest/ofm-pitest.service" "$r/etc/systemd/system/"
mkdir -p "$r/etc/systemd/system/sysinit.target.wants" "$r/etc/systemd/system/multi-user.target.wants"
ln -sf ../ofm-pitest-setup.service "$r/etc/systemd/system/sysinit.target.wants/"
ln -sf ../ofm-pitest.service "$r/etc/systemd/system/multi-user.target.wants/"
# The console carries the checks' lines; no login prompt there.
for t in apt-daily.timer apt-daily-upgrade.timer fstrim.timer serial-getty@ttyS1.service; do ln -sf /dev/null "$r/etc/systemd/system/$t"; done
rm -f "$work/root.img"
# The emulated SD card takes only sizes that are powers of two.
mkfs.ext4 -q -F -L root -d "$r" "$work/root.img" 2G
remove_tree pi "$r"
cp --sparse=always "$work/root.img" "$work/root-unbooted.img"
log "SD image built ($krel)"

# --- boot it; the host times the fan pin when the guest asks, and the
# guest reboots at the end, which ends QEMU
host_out=$work/host-out
rm -rf "$host_out" "$work/out"
mkdir -p "$host_out"
: >"$work/serial.log"
# nohz=off: under emulation, restarting a stopped tick costs the guest a few
# hundred microseconds, which lands on the edge after the PWM's long phase
# and reads as about 3 points more duty at 90 %.
"$qemu_bin" -M raspi3b -accel tcg \
    -kernel "$work/vmlinuz" -initrd "$work/initrd.img" -dtb "$work/board.dtb" \
    -append "console=ttyS1,115200 root=/dev/mmcblk0 rootfstype=ext4 rw rootwait net.ifnames=0 loglevel=4 nohz=off modprobe.blacklist=hci_uart,btbcm,brcmfmac,vc4,snd_bcm2835" \
    -drive file="$work/root.img",if=sd,format=raw \
    -device ssd0303,bus=i2c-bus.1,address=0x3c \
    -serial null -serial file:"$work/serial.log" \
    -monitor unix:"$work/monitor.sock",server=on,wait=off \
    -D "$work/qemu-trace.log" -msg timestamp=on \
    -display none -no-reboot 2>"$work/qemu.log" &
qemu_pid=$!
# The fan pin is judged against what lgpio alone makes of the same request
# on this guest in this run (the asks "OFM-PIN ref DUTY"), since the
# emulator's cost of the PWM thread's wake-ups moves the duty by a few
# points from run to run: lgpio alone within a wide band of the nominal
# figures, the program within a tight one of lgpio alone.
# PIN_FILE FREQ DUTY HZ_BAND DUTY_BAND: the reading within the bands.
pin_near() {
    awk -v f="$2" -v w="$3" -v fb="$4" -v wb="$5" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
        END { exit !(v["freq_hz"] != "" && v["freq_hz"] >= f - fb && v["freq_hz"] <= f + fb && v["duty_pct"] >= w - wb && v["duty_pct"] <= w + wb) }' "$1"
}
pin_value() { tail -n 1 "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; } # PIN_FILE KEY
ref_hz_band=5 ref_duty_band=8 near_hz_band=2 near_duty_band=2.5
# PIN_FILE WANT: lgpio alone, on the nominal 100 Hz and WANT %.
ref_in_range() { pin_near "$1" 100 "$2" "$ref_hz_band" "$ref_duty_band"; }
# PIN_FILE WANT: the program, on lgpio alone's reading at WANT %.
prog_in_range() {
    local ref=$host_out/pin-ref-$2.txt
    [ -s "$ref" ] || return 1
    pin_near "$1" "$(pin_value "$ref" freq_hz)" "$(pin_value "$ref" duty_pct)" "$near_hz_band" "$near_duty_band"
}
# PIN_FILE: the pin over the next 2 s, timed from QEMU's trace.
read_pin() {
    "$work/pin_monitor" "$work/monitor.sock" "$work/qemu-trace.log" 2 >"$1" 2>&1 || true
}
# TEMP WANT PIN_FILE: up to two more readings while the guest still holds
# the duty: a loaded host can hold up the guest's PWM thread for a whole
# window, and lgpio's catch-up after it can fill the next.
time_pin() {
    local in_range n
    if [ "$1" = ref ]; then in_range=ref_in_range; else in_range=prog_in_range; fi
    read_pin "$3"
    for n in 1 2; do
        "$in_range" "$3" "$2" && break
        mv "$3" "$3.$n"
        read_pin "$3"
    done
}
handled=0
limit=$((SECONDS + ${OFM_PI_TIMEOUT:-1200}))
while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$limit" ]; then
        echo "pi: the guest did not finish in time"
        kill "$qemu_pid"
        break
    fi
    serve_pin_asks "$host_out" time_pin
    sleep 0.2
done
wait "$qemu_pid" || echo "pi: qemu ended with status $?"
qemu_pid=
log "guest done"

guest_results /var/lib/ofm-pitest/out "$host_out"
cat "$build_results" >>"$results"

# --- what the host checks: the frames on the bus, the fan pin
# FILE: the reading, and the earlier ones where it was taken again.
reading() {
    local r n
    r=$(tail -n 1 "$1")
    for n in 1 2; do
        [ -s "$1.$n" ] && r="$r (reading $n: $(tail -n 1 "$1.$n"))"
    done
    echo "$r"
}
fan_reference() {
    local bad="" f want
    for want in 40 50 75 90; do
        f=$host_out/pin-ref-$want.txt
        [ -s "$f" ] || { bad="$bad $want % not sampled (the guest did not ask);"; continue; }
        echo "$want %: $(reading "$f")"
        ref_in_range "$f" "$want" || bad="$bad $want %: $(tail -n 1 "$f");"
    done
    [ -z "$bad" ] || { echo "not 100 Hz within $ref_hz_band at the duty within $ref_duty_band points:${bad%;}"; return 1; }
    echo "100 Hz within $ref_hz_band and the duty within $ref_duty_band points at 40, 50, 75 and 90 %"
}
fan_pin() { # TEMP WANT
    local f=$host_out/pin-$1-$2.txt ref=$host_out/pin-ref-$2.txt r
    [ -s "$f" ] || { echo "not sampled (the guest did not ask)"; return 1; }
    [ -s "$ref" ] || { echo "no reading of lgpio alone at $2 % to compare with"; return 1; }
    r="$(reading "$f"); lgpio alone: $(tail -n 1 "$ref")"
    prog_in_range "$f" "$2" || { echo "$r: not within $near_hz_band Hz and $near_duty_band points of lgpio alone"; return 1; }
    echo "$r (want lgpio alone's figures within $near_hz_band Hz and $near_duty_band points)"
}
host_check "bus trace and frames" replay
host_check "bus trace through the compact link" replay_compact
host_check "fan pin of lgpio alone" fan_reference
for pair in 30000:40 48312:50 52000:75 57000:90; do
    t=${pair%:*}
    host_check "fan pin at $((t / 1000)).$(printf %03d $((t % 1000))) C" fan_pin "$t" "${pair#*:}"
done
host_check "fan pin while another holds the bus" fan_pin held 50
host_check "fan pin while the bus is missing" fan_pin nobus 50
finish "emulated Pi checks"
