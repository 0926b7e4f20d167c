#!/usr/bin/env bash
# Builds qemu-system-aarch64 alone from Debian's QEMU 10.0.2 source (from
# bookworm-backports) with qemu-bsc-gic.patch, which gives raspi4b's I2C
# controllers their interrupt, and qemu-pwm.patch, a traced PWM block for
# the kernel's pwm-bcm2835. The source and meson (QEMU 10 wants 1.5 or
# later; bookworm has 1.0) come through an apt configuration of its own,
# the host's sources untouched.
# Usage: tests/pi4/build-qemu.sh WORK_DIR; prints the binary's path last.
# Exit status 77 with the reason where the source cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
version=1:10.0.2+ds-2+deb13u1~bpo12+1
bin=$work/qemu-build/qemu-system-aarch64
patches=("$here/qemu-bsc-gic.patch" "$here/qemu-pwm.patch")
# A build is reused while the patches and this script are what made it.
patch_sum=$(cat "${patches[@]}" "$0" | sha256sum | cut -d ' ' -f 1)
if [ -x "$bin" ] && [ "$(cat "$work/qemu-build/.ofm-patch" 2>/dev/null)" = "$patch_sum" ]; then
    echo "$bin"
    exit 0
fi
apt_dir=$work/apt-src
rm -rf "$apt_dir" "$work/qemu-src" "$work/qemu-build"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/qemu-src"
printf 'deb http://deb.debian.org/debian bookworm-backports main\ndeb-src http://deb.debian.org/debian bookworm-backports main\n' \
    >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 || {
    tail -n 3 "$apt_dir/update.log" >&2
    echo "bookworm-backports' sources are out of reach" >&2
    exit 77
}
if ! meson --version 2>/dev/null | awk -F. '{ exit !($1 > 1 || $2 >= 5) }'; then
    DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y --no-install-recommends meson/bookworm-backports \
        >"$apt_dir/meson.log" 2>&1 || { tail -n 3 "$apt_dir/meson.log" >&2; echo "no meson 1.5 or later from bookworm-backports" >&2; exit 77; }
fi
(cd "$work/qemu-src" && apt-get "${apt_opts[@]}" source --download-only "qemu=$version") >"$apt_dir/source.log" 2>&1 || {
    tail -n 3 "$apt_dir/source.log" >&2
    echo "no qemu $version source from bookworm-backports" >&2
    exit 77
}
# Debian's patches first (they drop pycotap, among others), then ours.
(cd "$work/qemu-src" && dpkg-source -x --no-check ./*.dsc q) >"$apt_dir/unpack.log" 2>&1 ||
    { tail -n 3 "$apt_dir/unpack.log" >&2; exit 1; }
for p in "${patches[@]}"; do patch -d "$work/qemu-src/q" -p1 --quiet <"$p"; done
# The boards' devices: the Raspberry Pis' and the I2C panel the checks put
# on the bus; nothing else is built. The OR gates, the GIC and the
# placeholder devices are what raspi4b makes beyond what RASPI selects.
printf 'CONFIG_RASPI=y\nCONFIG_OR_IRQ=y\nCONFIG_ARM_GIC=y\nCONFIG_UNIMP=y\nCONFIG_SSD0303=y\n' \
    >"$work/qemu-src/q/configs/devices/aarch64-softmmu/ofm-raspi.mak"
mkdir -p "$work/qemu-build"
# Only the one emulator, TCG, no optional feature but the device tree
# library raspi4b edits its tree with; Debian's source has no firmware blobs.
(cd "$work/qemu-build" && "$work/qemu-src/q/configure" --python=/usr/bin/python3 --target-list=aarch64-softmmu \
    --without-default-features --without-default-devices --with-devices-aarch64=ofm-raspi \
    --enable-tcg --enable-fdt=system --disable-docs --disable-werror --disable-install-blobs) \
    >"$work/qemu-build/configure.log" 2>&1 || { tail -n 20 "$work/qemu-build/configure.log" >&2; exit 1; }
ninja -C "$work/qemu-build" qemu-system-aarch64 >"$work/qemu-build/build.log" 2>&1 ||
    { tail -n 20 "$work/qemu-build/build.log" >&2; exit 1; }
echo "$patch_sum" >"$work/qemu-build/.ofm-patch"
echo "$bin"
