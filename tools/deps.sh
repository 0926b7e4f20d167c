# Sourced by tools/run, tools/test and .ci/install-deps: the packages of
# tools/packages.txt by group, and (tools/run, tools/test) installing those a
# build needs when they are missing (through sudo when not root). One line a
# step here; apt's own output goes to a log, named when a step fails.
# shellcheck shell=bash

ofm_package_list=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt

# The packages of the groups named, one a line, each once.
ofm_packages() { # GROUP...
    awk -v groups=" $* " '
        { sub(/#.*/, "") }
        /^[ \t]*\[[^]]*\][ \t]*$/ {
            group = $0
            gsub(/[][ \t]/, "", group)
            on = index(groups, " " group " ") > 0
            if (on) found[group] = 1
            next
        }
        on { for (i = 1; i <= NF; i++) if (!seen[$i]++) print $i }
        END {
            n = split(groups, want, " ")
            for (i = 1; i <= n; i++)
                if (!(want[i] in found)) {
                    printf "%s: no group [%s]\n", FILENAME, want[i] > "/dev/stderr"
                    bad = 1
                }
            exit bad
        }
    ' "$ofm_package_list"
}

# Installs what is missing of the groups named.
ofm_need_groups() { # GROUP...
    local list
    list=$(ofm_packages "$@") || return 1
    local packages=()
    mapfile -t packages <<<"$list"
    ofm_need_packages "${packages[@]}"
}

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
