# Sourced by the packaging checks: a skip when a tool is missing (a failure
# in CI, which installs it), a scratch directory, and failures that are
# counted rather than ending the check at the first.

need() {
    if ! command -v "$1" >/dev/null; then
        echo "$1 not found (package $2)"
        [ -n "${CI:-}" ] && exit 1
        exit 77
    fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
