# Sourced by the scripts that build a root file system or mount into a
# tree: remove_tree removes such a tree, but never while anything is mounted
# in it (a /dev bound there would take the host's device nodes with it).
# shellcheck shell=bash

# The mount points at or below DIR, one a line; false when the mounts
# cannot be listed.
mounts_below() { # DIR
    local dir all line target
    dir=$(realpath -m "$1")
    all=$(findmnt -rn -o TARGET) || return 1
    while IFS= read -r line; do
        # findmnt -r writes a space and the like as \x20.
        printf -v target '%b' "$line"
        case $target in "$dir" | "$dir"/*) echo "$target" ;; esac
    done <<<"$all"
}

# Removes DIR after checking that nothing is mounted in it; otherwise ends
# the script, saying so on a line that starts "TAG: " and naming the mounts.
# rm stays on DIR's own file system all the same.
remove_tree() { # TAG DIR
    [ -e "$2" ] || return 0
    local left
    left=$(mounts_below "$2") || left="(findmnt cannot list the mounts)"
    if [ -n "$left" ]; then
        echo "$1: $2 still has mounts inside; not removing it" >&2
        echo "$left" >&2
        exit 1
    fi
    rm -rf --one-file-system "$2"
}
