#!/usr/bin/env bash
# cmake/version.cmake in a small project of its own, in real repositories:
# the release's version at the release's commit, the commits since it
# after it, a hash of the changes for uncommitted ones (an untracked file is
# none), a dated form in shallow clones, and a hash of the sources in a tree
# that is not a repository's own (also inside another one). A build
# directory configured once follows commits and edits by building alone.
# The versions are then put in dpkg's order, pair by pair.
# Usage: check_version.sh CMAKE REPOSITORY
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
cmake=$1
repo=$2
need git git
need dpkg dpkg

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

# SOURCE [BUILD]: the version a fresh configure gives (BUILD is kept).
version() {
    local b=${2:-$tmp/b}
    rm -rf "$b"
    "$cmake" -S "$1" -B "$b" >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; return 1; }
    built "$b"
}
# BUILD: the version a build of the configured directory gives, in the
# program's header and beside it.
built() {
    "$cmake" --build "$1" --target ofm_version >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; return 1; }
    local h
    h=$(sed -n 's/^#define OFM_VERSION "\(.*\)"$/\1/p' "$1/version/ofm_version.h")
    [ "$h" = "$(cat "$1/ofm-version.txt")" ] || echo "header '$h', ofm-version.txt '$(cat "$1/ofm-version.txt")'"
    echo "$h"
}
expect() { # WHAT GOT WANT-REGEX
    [[ "$2" =~ ^$3$ ]] || fail "$1: version '$2', expected '$3'"
}
h7='[0-9a-f]{7}'
h8='[0-9a-f]{8}'

# No git: the sources' hash, which any change to them changes.
v1=$(version "$p")
expect "without git" "$v1" "2\.1\.0\+src\.[0-9a-f]{12}"
echo 'int main() { return 1; }' >"$p/app/main.cpp"
v2=$(version "$p")
# shellcheck disable=SC2015 # the failure when either test is false
[[ "$v2" =~ ^2\.1\.0\+src\. ]] && [ "$v2" != "$v1" ] || fail "without git, a changed source kept '$v2'"

# Commits a second apart, so that shallow clones' dates order them.
n=0
g() { git -C "$p" -c user.name=t -c user.email=t@localhost "$@" >/dev/null; }
commit() { # MESSAGE: its short hash in $last
    n=$((n + 1))
    GIT_COMMITTER_DATE="2027-01-01T00:00:0$n+0000" GIT_AUTHOR_DATE="2027-01-01T00:00:0$n+0000" \
        g commit -q -a -m "$1"
    last=$(git -C "$p" rev-parse --short=7 HEAD)
}
g init -q
g add -A
commit release
a=$last
# The heading names no commit: the one that set the project() line is the release.
release=$(version "$p" "$tmp/kept")
expect "at the release" "$release" "2\.1\.0"

# The directory configured at the release follows edits by building alone.
echo '// one edit' >>"$p/app/main.cpp"
edit1=$(built "$tmp/kept")
expect "an edit at the release" "$edit1" "2\.1\.0\+0\.g$a\.dirty\.$h8"
sed -i 's|// one edit|// another edit|' "$p/app/main.cpp"
edit2=$(built "$tmp/kept")
expect "another edit at the release" "$edit2" "2\.1\.0\+0\.g$a\.dirty\.$h8"
[ "$edit1" != "$edit2" ] || fail "two different edits of one commit both built as '$edit1'"
git -C "$p" checkout -q -- app/main.cpp
echo 'scratch' >"$p/notes.txt"
expect "an untracked file" "$(built "$tmp/kept")" "2\.1\.0"
rm "$p/notes.txt"
echo '// later' >>"$p/app/main.cpp"
commit later
b=$last
after=$(built "$tmp/kept")
expect "a commit after the release, built alone" "$after" "2\.1\.0\+1\.g$b"
echo '// uncommitted' >>"$p/app/main.cpp"
after_dirty=$(built "$tmp/kept")
expect "an edit after the release" "$after_dirty" "2\.1\.0\+1\.g$b\.dirty\.$h8"
git -C "$p" checkout -q -- app/main.cpp

# The heading names the release's commit: counted from there.
printf '# Changelog\n\n## 2.1.0 (2027-01-01, commit %s)\n' "$b" >"$p/CHANGELOG.md"
commit named
c=$last
expect "the heading names the second commit" "$(built "$tmp/kept")" "2\.1\.0\+1\.g$c"
printf '# Changelog\n\n## 2.1.0 (2027-01-01, commit %s)\n' "$a" >"$p/CHANGELOG.md"
commit renamed
d=$last
expect "the heading names the first commit" "$(built "$tmp/kept")" "2\.1\.0\+3\.g$d"
for i in 1 2 3; do
    echo "// step $i" >>"$p/app/main.cpp"
    commit "step $i"
done
older=$(built "$tmp/kept")
expect "six commits after the release" "$older" "2\.1\.0\+6\.g$h7"
echo '// last' >>"$p/app/main.cpp"
commit last
e=$last
newest=$(built "$tmp/kept")
expect "seven commits after the release" "$newest" "2\.1\.0\+7\.g$e"

# Shallow clones cannot count: neither the release's version nor a short
# count, but the commit's date.
shallow() { # DEPTH [REVISION]
    local c=$tmp/shallow-$1
    rm -rf "$c"
    git clone -q --depth "$1" "file://$p" "$c" 2>/dev/null || { echo "clone --depth $1 failed"; return 1; }
    [ -z "${2:-}" ] || git -C "$c" -c advice.detachedHead=false checkout -q "$2"
    version "$c"
}
depth1=$(shallow 1)
expect "git clone --depth 1" "$depth1" "2\.1\.0\+shallow\.20270101\.000008\.g$e"
depth5=$(shallow 5)
expect "git clone --depth 5" "$depth5" "2\.1\.0\+shallow\.20270101\.000008\.g$e"
depth3_older=$(shallow 3 HEAD~1)
expect "git clone --depth 3, the commit before" "$depth3_older" "2\.1\.0\+shallow\.20270101\.000007\.g$h7"

# A copy without git inside another repository is not that repository.
outer=$tmp/outer
mkdir -p "$outer"
git -C "$outer" init -q
git -C "$outer" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m outer
mkdir "$outer/vendor"
git -C "$p" archive HEAD | tar -x -C "$outer/vendor"
expect "a copy inside another repository" "$(version "$outer/vendor")" "2\.1\.0\+src\.[0-9a-f]{12}"

# dpkg's order: each pair LOWER HIGHER, and why.
while read -r lower higher why; do
    dpkg --compare-versions "$lower" lt "$higher" || fail "dpkg puts $lower not below $higher: $why"
done <<EOF
$release $edit1 the release, below an edit of it
$edit1 $after an edit of the release, below the next commit
$after $after_dirty a commit, below an edit of it
$after_dirty $older an edit, below later commits
$older $newest a full clone's older commit, below a later one
$newest $depth1 the newest full clone, below a shallow one
$older $depth5 an older commit's full clone, below a newer one's shallow clone
$depth3_older $depth1 a shallow clone, below a shallow clone of a later commit
$depth1 2.2.0 a shallow clone, below the next release
EOF

[ "$failed" = 0 ] && echo "version: $release at the release, $after after it, $after_dirty for changes, $depth1 for a shallow clone, $v1 without git"
exit "$failed"
