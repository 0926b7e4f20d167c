# Sourced by the tools that measure: each writes its figures into
# docs/figures.md (or FILE) between the lines
#   <!-- figures: NAME begin -->
#   <!-- figures: NAME end -->
# so that a document quotes a figure as the tool last wrote it, with the date
# and the commit it was measured at, never a copy typed in.
# shellcheck shell=bash

# The tree a figure comes from: the commit, and "+ changes" when the tree
# differs from it ("no git" outside a clone).
figures_commit() { # ROOT
    local hash
    hash=$(git -C "$1" rev-parse --short=7 HEAD 2>/dev/null) || { echo "no git"; return 0; }
    if git -C "$1" status --porcelain --untracked-files=no 2>/dev/null | grep -q .; then
        echo "$hash + changes"
    else
        echo "$hash"
    fi
}

# Replaces what stands between NAME's two lines in FILE with standard input.
# Fails, leaving FILE as it was, when either line is missing or not once.
figures_write() { # FILE NAME
    local file=$1 name=$2 body begin end
    begin="<!-- figures: $name begin -->"
    end="<!-- figures: $name end -->"
    body=$(cat)
    if [ "$(grep -cxF -- "$begin" "$file")" != 1 ] || [ "$(grep -cxF -- "$end" "$file")" != 1 ] ||
        [ "$(grep -nxF -- "$begin" "$file" | cut -d: -f1)" -ge "$(grep -nxF -- "$end" "$file" | cut -d: -f1)" ]; then
        echo "figures: $file has no single section '$name' ($begin ... $end)" >&2
        return 1
    fi
    BODY=$body awk -v begin="$begin" -v end="$end" '
        $0 == begin { print; print ENVIRON["BODY"]; skip = 1; next }
        $0 == end { skip = 0 }
        !skip
    ' "$file" >"$file.new" && mv "$file.new" "$file"
}
