# Sourced by the host side of the two guest tests, tests/vm/run.sh and
# tests/pi/run.sh: their work directory and lines, the package and host
# tools both build, the guest's local archive, and what the host makes of
# the results the guest leaves in its image. $root is the repository.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../tools/remove_tree.sh
. "$root/tools/remove_tree.sh"

# TAG SUBJECT WORK_DIR: lines start "TAG: "; "cannot run SUBJECT" ends the
# run with 77; $work is WORK_DIR, made, as an absolute path.
host_start() {
    tag=$1
    subject=$2
    work=$3
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    start=$SECONDS
}
log() { echo "$tag: $* ($((SECONDS - start)) s)"; }
cannot() {
    echo "$tag: cannot run $subject: $*"
    exit 77
}
need_tools() { # TOOL:PACKAGE...
    local tool
    for tool in "$@"; do
        command -v "${tool%%:*}" >/dev/null || cannot "${tool%%:*} not found (package ${tool#*:})"
    done
}

# The real lgpio for ARCH (native or arm64), the program built against it
# (configured with PRESET), both packaged into $work/debs, the program by
# debhelper.
build_packages() { # ARCH PRESET
    local arch=$1 preset=$2 rc=0
    "$root/tools/lgpio-prefix" "$work/lgpio" "$arch" || rc=$?
    [ "$rc" = 77 ] && cannot "the lgpio source tarball is not there"
    [ "$rc" = 0 ] || exit 1
    cmake -S "$root" --preset "$preset" -B "$work/build-pkg" \
        -DCMAKE_PREFIX_PATH="$work/lgpio" >"$work/build-pkg.log" 2>&1 ||
        { cat "$work/build-pkg.log"; exit 1; }
    grep -q 'linking the real lgpio' "$work/build-pkg.log" || { cat "$work/build-pkg.log"; exit 1; }
    cmake --build "$work/build-pkg" -j "$(nproc)" >>"$work/build-pkg.log" 2>&1 || { cat "$work/build-pkg.log"; exit 1; }
    rm -rf "$work/debs"
    mkdir -p "$work/debs"
    local deb
    deb=$("$root/tests/deb_build.sh" "$root" "$work/deb" "$arch" "$work/lgpio" | tail -n 1) ||
        { echo "$deb"; exit 1; }
    cp "$deb" "$work/debs/"
    # As CI holds every package it builds: no lintian error or warning.
    lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; echo "$tag: lintian finds errors or warnings in $(basename "$deb")"; exit 1; }
    if [ "$arch" = native ]; then
        "$root/tests/vm/lgpio-deb.sh" "$work/lgpio" "$work/debs" >/dev/null
    else
        "$root/tests/vm/lgpio-deb.sh" "$work/lgpio" "$work/debs" "$arch" >/dev/null
    fi
    log "packages: $(cd "$work/debs" && echo *.deb)"
}

# ROOT afresh: unpacked from the tarball BASE where it exists, else made by
# COMMAND (and kept in BASE when BASE is named).
new_root() { # ROOT BASE COMMAND...
    local dir=$1 base=$2
    shift 2
    remove_tree "$tag" "$dir"
    if [ -n "$base" ] && [ -f "$base" ]; then
        mkdir "$dir"
        tar xf "$base" -C "$dir"
    else
        "$@"
        [ -z "$base" ] || tar cf "$base" -C "$dir" .
    fi
}

# ofm-i2c-replay, which turns the guest's bus trace into frames, in
# $host_build.
build_replay() {
    host_build=${HOST_BUILD:-$root/build}
    if ! grep -q '^OFM_TESTS:BOOL=ON' "$host_build/CMakeCache.txt" 2>/dev/null; then
        host_build=$work/build-host
        cmake -S "$root" --preset sim -B "$host_build" >"$work/build-host.log" 2>&1 ||
            { cat "$work/build-host.log"; exit 1; }
    fi
    cmake --build "$host_build" -j "$(nproc)" --target ofm-i2c-replay >"$work/build-host.log" 2>&1 ||
        { cat "$work/build-host.log"; exit 1; }
}

# No network in the guest: its apt finds liblgpio1 in a local archive, and
# the package waits in /root/debs.
local_archive() { # ROOT
    rm -f "$1"/etc/apt/sources.list "$1"/etc/apt/sources.list.d/*
    mkdir -p "$1/var/local/ofm-debs" "$1/root/debs"
    cp "$work"/debs/liblgpio1_*.deb "$1/var/local/ofm-debs/"
    (cd "$1/var/local/ofm-debs" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
    echo 'deb [trusted=yes] file:/var/local/ofm-debs ./' >"$1/etc/apt/sources.list.d/ofm-local.list"
    chroot "$1" apt-get update -qq
    cp "$work"/debs/oled-fan-monitor_*.deb "$1/root/debs/"
}

# Reads the pin for each ask the guest's console holds beyond the first
# $handled (OFM-PIN TEMP WANT end, when the guest holds a duty still):
# calls READ TEMP WANT PIN_FILE, PIN_FILE being DIR/pin-TEMP-WANT.txt.
# Only whole asks: the console is written a character at a time, and a line
# read half-written would be taken for an ask of its own.
serve_pin_asks() { # DIR READ
    local asks temp want
    mapfile -t asks < <(tr -d '\r' <"$work/serial.log" | grep -a '^OFM-PIN [0-9a-z]* [0-9]* end$' || true)
    while [ "$handled" -lt "${#asks[@]}" ]; do
        read -r _ temp want _ <<<"${asks[$handled]}"
        handled=$((handled + 1))
        "$2" "$temp" "$want" "$1/pin-$temp-$want.txt"
    done
}

# The guest's DIR out of its image into $work/out; $results is the table
# it wrote there, which the host's checks add to, with their logs in
# HOST_LOGS (default $work/out).
guest_results() { # DIR [HOST_LOGS]
    host_logs=${2:-$work/out}
    debugfs -R "rdump $1 $work" "$work/root.img" >/dev/null 2>&1 || true
    results=$work/out/results
    if [ ! -s "$results" ]; then
        echo "$tag: the guest wrote no results; its console:"
        tail -n 60 "$work/serial.log"
        exit 1
    fi
}

# host_check NAME COMMAND...: a line of the table, like the guest's; the
# command's output goes to $host_logs/NAME.log, its last line is the detail.
host_check() {
    local name=$1 rc=0
    shift
    "$@" >"$host_logs/$name.log" 2>&1 || rc=$?
    case $rc in
    0) echo "ok   $name: $(tail -n 1 "$host_logs/$name.log")" ;;
    77) echo "skip $name: $(tail -n 1 "$host_logs/$name.log")" ;;
    *)
        cat "$host_logs/$name.log"
        echo "FAIL $name: see above"
        ;;
    esac >>"$results"
}
replay() {
    [ -s "$work/out/trace-start.txt" ] || { echo "no trace from the guest"; return 1; }
    (cd "$work/out" && "$host_build/tests/ofm-i2c-replay" trace-start.txt "$work/out") >"$work/out/replay.log" 2>&1 ||
        { cat "$work/out/replay.log"; return 1; }
    echo "panel writes $(sed -n 's/^panel writes: \(.*\) + [0-9]* of a frame.*/\1/p' "$work/out/replay.log"); the first two frames after the clears equal screen-wired and screen-wireless-none"
}

# The guest's panel_fitted: the frames at 0x3d on the compact link, turned
# for a panel upside down.
replay_fitted() {
    [ -s "$work/out/trace-fitted.txt" ] || { echo "no fitted-panel trace from the guest"; return 1; }
    (cd "$work/out" && "$host_build/tests/ofm-i2c-replay" --address 0x3d --screens screen-wired-upside-down \
        --link compact trace-fitted.txt) >"$work/out/replay-fitted.log" 2>&1 ||
        { cat "$work/out/replay-fitted.log"; return 1; }
    echo "panel at 0x3d on the compact link: $(sed -n 's/^panel writes: //p' "$work/out/replay-fitted.log")"
}

# The emulated Pi 3's compact_link: both screens through the compact link.
replay_compact() {
    [ -s "$work/out/trace-compact.txt" ] || { echo "no compact-link trace from the guest"; return 1; }
    (cd "$work/out" && "$host_build/tests/ofm-i2c-replay" --link compact trace-compact.txt) \
        >"$work/out/replay-compact.log" 2>&1 || { cat "$work/out/replay-compact.log"; return 1; }
    echo "the compact link: $(sed -n 's/^panel writes: //p' "$work/out/replay-compact.log")"
}

# The whole table under "=== TITLE"; false when a line of it failed.
finish() { # TITLE
    echo
    echo "=== $1"
    cat "$results"
    grep -qx 'done' "$results" || echo "FAIL the guest did not finish its checks" | tee -a "$results"
    log "finished"
    ! grep -q '^FAIL' "$results"
}
