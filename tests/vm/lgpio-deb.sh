#!/usr/bin/env bash
# Packages the real lgpio from a prefix (tools/lgpio-prefix) as Raspberry Pi
# OS ships it: liblgpio1, the shared library in the multiarch directory with
# a shlibs file, so that apt resolves the program's Depends: liblgpio1.
# Usage: lgpio-deb.sh PREFIX OUT_DIR [ARCH] (default: this machine's)
set -euo pipefail
prefix=$1
out=$2
arch=${3:-$(dpkg --print-architecture)}
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
version=0.2.2-1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/liblgpio1
install -D -m 644 "$prefix/lib/liblgpio.so.1" "$root/usr/lib/$triplet/liblgpio.so.1"
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: liblgpio1
Source: lg
Version: $version
Architecture: $arch
Multi-Arch: same
Section: libs
Priority: optional
Maintainer: oled-fan-monitor maintainers <oled-fan-monitor@localhost>
Depends: libc6
Description: lgpio, Linux GPIO, I2C, SPI and serial library (built for the VM test)
CONTROL
echo "liblgpio 1 liblgpio1 (>= 0.2.2)" >"$root/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
mkdir -p "$out"
dpkg-deb --root-owner-group --build "$root" "$out/liblgpio1_${version}_$arch.deb" >/dev/null
echo "$out/liblgpio1_${version}_$arch.deb"
