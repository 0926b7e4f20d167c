#!/usr/bin/env bash
# Every configuration that a script or document configures with
# `cmake --preset` and a name is a preset of CMakePresets.json. A name given
# through a shell variable ("$arch") is not checked here; its script fails
# on it when run.
# Usage: check_presets.sh CMAKE REPOSITORY
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=check_common.sh
. "$(dirname "$0")/check_common.sh"
cmake=$1
repo=$2

if ! listed=$(cd "$repo" && "$cmake" --list-presets=configure 2>&1); then
    echo "$listed"
    echo "FAIL: cmake cannot read the presets of $repo"
    exit 1
fi
presets=$(sed -n 's/^ *"\([^"]*\)".*/\1/p' <<<"$listed")

# Where the tree names them: every file but the build directories' and git's.
named() { # [NAME]: the files naming NAME, else every name named
    local name=${1:-[A-Za-z0-9_.-]+}
    grep -rE --exclude-dir=.git --exclude-dir='build*' --exclude-dir=out \
        "${@:2}" -e "--preset[= ]+\"?$name" "$repo"
}
names=$(named "" -ho | sed -E 's/^--preset[= ]+"?//' | sort -u)
[ -n "$names" ] || fail "no script or document in $repo configures with a preset"
for name in $names; do
    grep -qxF -- "$name" <<<"$presets" ||
        fail "--preset $name: no such preset in CMakePresets.json ($(named "$name\\b" -l | tr '\n' ' '))"
done

[ "$failed" = 0 ] && echo "presets: all $(wc -w <<<"$names") that the tree names are in CMakePresets.json"
exit "$failed"
