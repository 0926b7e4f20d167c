#!/usr/bin/env bash
# A manual page renders without a warning. groff reports each one with
# -ww and still exits with 0, so what it prints is the verdict.
#   check_manual.sh PAGE
set -euo pipefail
# shellcheck source=check_common.sh
. "$(dirname "$0")/check_common.sh"
need groff groff-base
warnings=$(groff -man -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$1: groff warns:" "$warnings"
    exit 1
fi
