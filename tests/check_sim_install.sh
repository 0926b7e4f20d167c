#!/usr/bin/env bash
# A build linked with the simulated board refuses `cmake --install`, saying
# why and how to get a build that installs.
# Usage: check_sim_install.sh CMAKE BUILD_DIR
set -uo pipefail
. "$(dirname "$0")/check_common.sh"
cmake=$1
build=$2

refused() { # what log
    if [ "$3" = 0 ]; then
        fail "$1 succeeded in a simulated-board build"
        return
    fi
    # CMake wraps its messages.
    local said
    said=$(tr -s ' \n' '  ' <"$2")
    [[ "$said" == *"simulated board, which drives no hardware"* && "$said" == *"-DOFM_BOARD=lgpio"* ]] ||
        { cat "$2"; fail "$1 does not say why it stops and how to build one that installs"; }
}
rc=0
DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || rc=$?
refused "cmake --install" "$tmp/install.log" "$rc"
[ -z "$(find "$tmp/root" -type f 2>/dev/null)" ] || fail "cmake --install left files: $(find "$tmp/root" -type f)"
[ "$failed" = 0 ] && echo "cmake --install refuses, naming -DOFM_BOARD=lgpio"
exit "$failed"
