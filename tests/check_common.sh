# Sourced by the packaging checks: a skip when a tool is missing or cannot
# work here (a failure in CI, which has them), a scratch directory, and
# failures that are counted rather than ending the check at the first.
# shellcheck shell=bash disable=SC2034 # failed: read by the scripts that source this

skip() {
    echo "$*"
    [ -n "${CI:-}" ] && exit 1
    exit 77
}

need() {
    command -v "$1" >/dev/null || skip "$1 not found (package $2)"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# FILE... built with Debian's hardening flags: fortified calls, the stack
# protector, RELRO, BIND_NOW and PIE. Control flow and branch protection
# come with Debian 13's flags only (Debian 13's hardening-check also knows
# the second), so neither is asked for.
hardened() {
    local skip=(--nocfprotection)
    grep -q nobranchprotection "$(command -v hardening-check)" && skip+=(--nobranchprotection)
    hardening-check "${skip[@]}" "$@"
}
