#!/usr/bin/env bash
# The packaging checks' own builds against the real lgpio, built from its
# source tarball (tools/lgpio-prefix): a build linked with the simulated
# board installs nothing.
# Usage: package_build.sh CMAKE SOURCE_DIR WORK_DIR
# Leaves WORK_DIR/build configured with -DOFM_BOARD=lgpio -DOFM_TESTS=OFF and
# the program built, and the Debian package in WORK_DIR/deb/src. Exit status
# 77 where the tarball is not there (a failure in CI, which has it).
set -euo pipefail
cmake=$1
src=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
rc=0
"$src/tools/lgpio-prefix" "$work/lgpio" native >"$work/lgpio.log" 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
    tail -n 1 "$work/lgpio.log"
    echo "no lgpio to build the package against: the unit and package checks are not run"
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi
[ "$rc" = 0 ] || { cat "$work/lgpio.log"; exit 1; }
"$cmake" -S "$src" --preset pi -B "$work/build" \
    -DCMAKE_PREFIX_PATH="$work/lgpio" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
grep -q 'linking the real lgpio' "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build" --target oled-fan-monitor -j 4 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
echo "built against lgpio in $work/lgpio"
"$src/tests/deb_build.sh" "$src" "$work/deb" native "$work/lgpio"
