#!/usr/bin/env bash
# Packages the real lgpio from a prefix (tools/lgpio-prefix) as Raspberry Pi
# OS ships it: liblgpio1, the shared library in the multiarch directory with
# a shlibs file, so that apt resolves the program's Depends: liblgpio1; and
# liblgpio-dev, the header and the link for building against it, so that
# the README's build finds lgpio as on a Pi.
# Usage: lgpio-deb.sh PREFIX OUT_DIR [ARCH] (default: this machine's)
set -euo pipefail
prefix=$1
out=$2
arch=${3:-$(dpkg --print-architecture)}
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
version=0.2.2-1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
control() { # PACKAGE ROOT SECTION DEPENDS DESCRIPTION
    mkdir -p "$2/DEBIAN"
    cat >"$2/DEBIAN/control" <<CONTROL
Package: $1
Source: lg
Version: $version
Architecture: $arch
Multi-Arch: same
Section: $3
Priority: optional
Maintainer: oled-fan-monitor maintainers <oled-fan-monitor@localhost>
Depends: $4
Description: $5 (built for the guest tests)
CONTROL
}
root=$work/liblgpio1
install -D -m 644 "$prefix/lib/liblgpio.so.1" "$root/usr/lib/$triplet/liblgpio.so.1"
control liblgpio1 "$root" libs libc6 "lgpio, Linux GPIO, I2C, SPI and serial library"
echo "liblgpio 1 liblgpio1 (>= 0.2.2)" >"$root/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
dev=$work/liblgpio-dev
install -D -m 644 "$prefix/include/lgpio.h" "$dev/usr/include/lgpio.h"
mkdir -p "$dev/usr/lib/$triplet"
ln -s liblgpio.so.1 "$dev/usr/lib/$triplet/liblgpio.so"
control liblgpio-dev "$dev" libdevel "liblgpio1 (= $version)" "lgpio, Linux GPIO, I2C, SPI and serial library: development files"
mkdir -p "$out"
for p in liblgpio1 liblgpio-dev; do
    dpkg-deb --root-owner-group --build "$work/$p" "$out/${p}_${version}_$arch.deb" >/dev/null
    echo "$out/${p}_${version}_$arch.deb"
done
