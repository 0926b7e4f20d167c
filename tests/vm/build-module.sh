#!/usr/bin/env bash
# Builds the kernel's GPIO simulator as an out-of-tree module for the guest's
# kernel: Debian's kernels ship neither gpio-sim nor gpio-mockup.
# Usage: build-module.sh KERNEL_RELEASE OUT_DIR   (writes OUT_DIR/gpio-sim.ko)
set -euo pipefail
krel=$1
out=$2
headers=/usr/src/linux-headers-$krel
src=/usr/src/linux-source-6.1.tar.xz
[ -d "$headers" ] || { echo "no kernel headers at $headers (package linux-headers-$krel)" >&2; exit 1; }
[ -f "$src" ] || { echo "no $src (package linux-source-6.1)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar xJf "$src" -C "$work" --strip-components=1 --wildcards \
    'linux-source-6.1/drivers/gpio/gpio-sim.c' \
    'linux-source-6.1/drivers/gpio/gpiolib.h' \
    'linux-source-6.1/kernel/irq/irq_sim.c'
mkdir "$work/m"
# The module may not share a name with one of its objects.
cp "$work/drivers/gpio/gpio-sim.c" "$work/m/sim-main.c"
cp "$work/drivers/gpio/gpiolib.h" "$work/m/"
# irq_to_desc is not exported to modules; generic_handle_irq does the same
# for a simple handler.
sed 's/handle_simple_irq(irq_to_desc(irqnum))/generic_handle_irq(irqnum)/' \
    "$work/kernel/irq/irq_sim.c" >"$work/m/irq_sim.c"
grep -q 'generic_handle_irq(irqnum)' "$work/m/irq_sim.c" ||
    { echo "irq_sim.c: the expected line to change is not there" >&2; exit 1; }
printf 'obj-m := gpio-sim.o\ngpio-sim-y := sim-main.o irq_sim.o\n' >"$work/m/Kbuild"
make -C "$headers" M="$work/m" -j "$(nproc)" modules >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
cp "$work/m/gpio-sim.ko" "$out/"
echo "gpio-sim.ko built for $krel"
