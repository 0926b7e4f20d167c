#!/usr/bin/env bash
# cmake/version.cmake in a small project of its own: the release's version
# at the release's commit, the commits since it after it, a mark for
# uncommitted changes, and a hash of the sources in a tree without git.
# Usage: check_version.sh CMAKE REPOSITORY
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
cmake=$1
repo=$2
need git git

p=$tmp/project
mkdir -p "$p/cmake" "$p/app"
cp "$repo/cmake/version.cmake" "$p/cmake/"
cat >"$p/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(probe VERSION 2.1.0 LANGUAGES NONE)
include(cmake/version.cmake)
CMAKE
printf '# Changelog\n\n## 2.1.0 (2027-01-01)\n' >"$p/CHANGELOG.md"
echo 'int main() {}' >"$p/app/main.cpp"

version() {
    rm -rf "$tmp/b"
    "$cmake" -S "$p" -B "$tmp/b" 2>&1 | sed -n 's/^-- oled-fan-monitor: version //p'
}
expect() { # WHAT GOT WANT
    [ "$2" = "$3" ] || fail "$1: version '$2', expected '$3'"
}

# No git: the sources' hash, which any change to them changes.
v1=$(version)
[[ "$v1" =~ ^2\.1\.0\+src\.[0-9a-f]{12}$ ]] || fail "without git: '$v1', expected 2.1.0+src.HASH"
echo 'int main() { return 1; }' >"$p/app/main.cpp"
v2=$(version)
# shellcheck disable=SC2015 # the failure when either test is false
[[ "$v2" =~ ^2\.1\.0\+src\. ]] && [ "$v2" != "$v1" ] || fail "without git, a changed source kept '$v2'"

g() { git -C "$p" -c user.name=t -c user.email=t@localhost "$@" >/dev/null; }
g init -q
g add -A
g commit -q -m release
a=$(git -C "$p" rev-parse --short=7 HEAD)
# The heading names no commit: the one that set the project() line is the release.
expect "at the release" "$(version)" 2.1.0
echo '// later' >>"$p/app/main.cpp"
expect "changes not committed" "$(version)" 2.1.0.dirty
g commit -q -a -m later
b=$(git -C "$p" rev-parse --short=7 HEAD)
expect "a commit after the release" "$(version)" "2.1.0+1.g$b"
# The heading names the release's commit: counted from there.
printf '# Changelog\n\n## 2.1.0 (2027-01-01, commit %s)\n' "$b" >"$p/CHANGELOG.md"
g commit -q -a -m named
c=$(git -C "$p" rev-parse --short=7 HEAD)
expect "the heading names the second commit" "$(version)" "2.1.0+1.g$c"
printf '# Changelog\n\n## 2.1.0 (2027-01-01, commit %s)\n' "$a" >"$p/CHANGELOG.md"
g commit -q -a -m renamed
d=$(git -C "$p" rev-parse --short=7 HEAD)
expect "the heading names the first commit" "$(version)" "2.1.0+3.g$d"

[ "$failed" = 0 ] && echo "version: 2.1.0 at the release, 2.1.0+N.gHASH after it, .dirty for changes, +src.HASH without git"
exit "$failed"
