#!/usr/bin/env bash
# ./run bench prompt [ROUNDS]: times the update prompt under Wine beside a bare layered window.
# Needs MORROW_BUILD (set by ./run) and a display; starts a private Xvfb when DISPLAY is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?MORROW_BUILD must name the build folder}
cmake --build "$build" --target prompt_bench >/dev/null
. "$here/../../scripts/display.sh"
trap morrow_display_stop EXIT
morrow_display_start
# A display started here is new to the build's wineserver.
[ -z "${MORROW_XVFB_PID:-}" ] || morrow_wineserver_restart "${WINEPREFIX:-$build/wineprefix}"
images_dir=$(cd "$here/../../updater/skin/image" && pwd)
images="Z:${images_dir//\//\\}"
"$build/wine-run" "$build/bench/prompt/prompt_bench.exe" "$images" "${1:-10}"
