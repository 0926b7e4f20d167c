#!/usr/bin/env bash
# tools/doc-blocks on a small document whose blocks are known, and the
# project's own documents: every shell block in them carries a mark.
# Usage: check_doc_blocks.sh REPOSITORY
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
repo=$1
tool=$repo/tools/doc-blocks

cat >"$tmp/doc.md" <<'EOF'
# A document

<!-- ci: pc -->
```sh
echo one
echo two
```

<!-- ci: pi -->
```bash
sudo true
```

<!-- ci: pi-build -->
```sh
cmake --preset pi
```

1. In a list:

   <!-- ci: pc -->
   ```sh
   echo indented

   echo after a blank line
   ```

<!-- ci: none: needs a soldering iron -->
```sh
solder
```

Output is no shell block, marked or not:

```
open pi gpiochip
```

<!-- ci: pc -->

```sh
echo a blank line between the mark and the fence
```

```sh
echo no mark
```

<!-- ci: none -->
```sh
echo none without a reason
```

<!-- ci: pi-ish -->
~~~shell
echo unknown kind
~~~
EOF

expect() { # kind expected
    local got
    got=$("$tool" "$tmp/doc.md" "$1" 2>&1)
    [ "$got" = "$2" ] || fail "doc-blocks $1: got
$got
expected
$2"
}
expect pc "# --- $tmp/doc.md:4
echo one
echo two
# --- $tmp/doc.md:22
echo indented

echo after a blank line"
expect pi "# --- $tmp/doc.md:10
sudo true"
expect pi-build "# --- $tmp/doc.md:15
cmake --preset pi"
expect none "# --- $tmp/doc.md:29
solder"

got=$("$tool" --check "$tmp/doc.md" 2>&1)
status=$?
want="$tmp/doc.md:41: shell block: no mark above the fence
$tmp/doc.md:45: shell block: no mark above the fence
$tmp/doc.md:50: shell block: none without a reason
$tmp/doc.md:55: shell block: unknown kind \"pi-ish\""
# shellcheck disable=SC2015 # the failure when either test is false
[ $status -eq 1 ] && [ "$got" = "$want" ] || fail "doc-blocks --check: status $status,
$got
expected
$want"

"$tool" "$tmp/doc.md" mac >/dev/null 2>&1
[ $? -eq 2 ] || fail "doc-blocks with an unknown KIND must exit 2"

# The project's own documents.
if ! out=$("$tool" --check "$repo/README.md" "$repo"/docs/*.md 2>&1); then
    echo "$out"
    fail "a shell block in the documents has no mark (<!-- ci: pc -->, pi, or none: REASON)"
fi
# CI takes the blocks it runs from README.md and docs/DEVELOPING.md alone: one
# marked to run in any other document would never run.
for doc in "$repo"/docs/*.md; do
    [ "$doc" != "$repo/docs/DEVELOPING.md" ] || continue
    for kind in pc pi pi-build; do
        got=$("$tool" "$doc" "$kind" | grep '^# --- ')
        [ -z "$got" ] || fail "a block marked $kind outside README.md and docs/DEVELOPING.md, which CI never runs: ${got#\# --- }"
    done
done

[ "$failed" = 0 ] && echo "doc-blocks: the fixture's blocks, every block of the documents marked, and those that run where CI takes them"
exit "$failed"
