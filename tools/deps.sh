# Sourced by tools/run and tools/test: installs the Debian packages a build
# needs when they are missing (through sudo when not root). One line a step
# here; apt's own output goes to a log, named when a step fails.
# shellcheck shell=bash
ofm_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local me="tools/${0##*/}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/ofm-apt.XXXXXX.log")
    # sudo's env_reset would drop a plain DEBIAN_FRONTEND=...; env passes it
    # through, so debconf never asks.
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0)
    echo "$me: updating the package lists (${sudo[*]:+sudo }apt-get update)" >&2
    if ! "${apt[@]}" update >>"$log" 2>&1; then
        echo "$me: apt-get update failed; its output is in $log:" >&2
        tail -n 5 "$log" >&2
        return 1
    fi
    echo "$me: installing ${missing[*]}" >&2
    if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
        echo "$me: installing failed; apt's output is in $log:" >&2
        tail -n 5 "$log" >&2
        return 1
    fi
    rm -f "$log"
}
