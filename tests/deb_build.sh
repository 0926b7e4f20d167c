#!/usr/bin/env bash
# The Debian package as debhelper builds it (dpkg-buildpackage -b), from a
# copy of the source tree (dpkg-buildpackage writes into the tree and beside
# it), against lgpio in a prefix of its own (tools/lgpio-prefix), for this
# machine or, cross-built, for ARCH. The copy is a clone at the tree's
# commit with the tree's tracked files over it, so that it carries the
# tree's version.
# Usage: deb_build.sh SOURCE_DIR WORK_DIR ARCH(native|arm64|armhf) LGPIO_PREFIX
# Leaves the package in WORK_DIR/src and prints its path; the package
# depends on liblgpio1 for lgpio, as Raspberry Pi OS packages it.
set -euo pipefail
src=$1
work=$2
arch=$3
prefix=$4
copy=$work/src/oled-fan-monitor
rm -rf "$work/src"
mkdir -p "$work/src"
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$src" && pwd -P)" ]; then
    git clone -q --no-checkout "$src" "$copy"
    git -C "$copy" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
    (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$copy"
else
    mkdir -p "$copy"
    (cd "$src" && tar --exclude='./build*' --exclude=./out --exclude='./obj-*' -cf - .) | tar -xf - -C "$copy"
fi
host=()
[ "$arch" = native ] || host=(--host-arch "$arch")
# -d: the build dependencies are met here but for liblgpio-dev, whose place
# the prefix takes.
if ! (cd "$copy" && OFM_LGPIO_PREFIX=$prefix OFM_LGPIO_PACKAGE=liblgpio1 \
    dpkg-buildpackage -b --no-sign -d "${host[@]}") >"$work/dpkg-buildpackage.log" 2>&1; then
    tail -n 60 "$work/dpkg-buildpackage.log"
    echo "dpkg-buildpackage failed (all of it in $work/dpkg-buildpackage.log)"
    exit 1
fi
debs=("$work"/src/oled-fan-monitor_*.deb)
if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one package, got: ${debs[*]}"
    exit 1
fi
echo "${debs[0]}"
