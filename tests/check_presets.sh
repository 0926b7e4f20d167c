#!/usr/bin/env bash
# Every configuration that a script or document configures with
# `cmake --preset` and a name is a configure preset of CMakePresets.json,
# and every `ctest --preset` a test preset. A name given through a shell
# variable ("$arch") is not checked here; its script fails on it when run.
# Given a build, each test preset named after a label runs that label's
# tests, all of them and no others.
# Usage: check_presets.sh CMAKE REPOSITORY [CTEST BUILD]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=check_common.sh
. "$(dirname "$0")/check_common.sh"
cmake=$1
repo=$2
ctest=${3:-}
build=${4:-}

# KIND: the presets of that kind (configure or test), one a line.
presets_of() {
    local listed
    if ! listed=$(cd "$repo" && "$cmake" --list-presets="$1" 2>&1); then
        echo "$listed" >&2
        echo "FAIL: cmake cannot read the $1 presets of $repo" >&2
        return 1
    fi
    sed -n 's/^ *"\([^"]*\)".*/\1/p' <<<"$listed"
}
configure=$(presets_of configure) || exit 1
test=$(presets_of test) || exit 1

# Where the tree names them: every file but the build directories' and git's.
# A name after `ctest` in the same command is a test preset's.
named() { # [NAME]: the files naming NAME, else every "ctest NAME" or "NAME" named
    local name=${1:-[A-Za-z0-9_.-]+}
    grep -rE --exclude-dir=.git --exclude-dir='build*' --exclude-dir=out \
        "${@:2}" -e "(ctest[^;&|\`]*)?--preset[= ]+\"?$name" "$repo"
}
names=$(named "" -ho | sed -E 's/^(ctest).*--preset[= ]+"?/\1 /; s/^--preset[= ]+"?//' | sort -u)
[ -n "$names" ] || fail "no script or document in $repo configures with a preset"
while read -r name; do
    case $name in
    "ctest "*) name=${name#ctest } kind=test presets=$test ;;
    *) kind=configure presets=$configure ;;
    esac
    grep -qxF -- "$name" <<<"$presets" ||
        fail "--preset $name: no such $kind preset in CMakePresets.json ($(named "$name\\b" -l | tr '\n' ' '))"
done <<<"$names"

# The presets beside BUILD, as the binary directory of a preset is
# ${sourceDir}/build, whichever directory the suite was built in.
beside=$tmp/presets
mkdir "$beside"
cp "$repo/CMakePresets.json" "$beside/"
[ -z "$build" ] || ln -s "$build" "$beside/build"
# ARGS...: the names of the tests ctest lists with these arguments, sorted.
listed_tests() {
    (cd "$beside" && "$ctest" -N "$@") | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}
checked=0
if [ -n "$build" ]; then
    for label in unit program; do
        grep -qxF -- "$label" <<<"$test" || { fail "no test preset $label"; continue; }
        want=$(listed_tests --test-dir "$build" -L "^$label\$")
        got=$(listed_tests --preset "$label")
        [ -n "$want" ] || fail "no test in $build has the label $label"
        [ "$got" = "$want" ] ||
            fail "ctest --preset $label runs other tests than the label $label: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -n 3 | tr '\n' ' ')"
        checked=$((checked + 1))
    done
fi

[ "$failed" = 0 ] && echo "presets: all $(wc -l <<<"$names") that the tree names are in CMakePresets.json; $checked test presets run their label's tests"
exit "$failed"
