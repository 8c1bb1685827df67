#!/usr/bin/env bash
# Whole runs of morrow_update.exe, start to exit, under a warm wineserver, beside a trivial
# program's start in the same run. ./run bench update [--runs N] [--package-mib M]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
cmake --build "$build" -j2 --target morrow_update morrow_update_e2e morrow_update_signed_e2e morrow_fake_installer bench_trivial >/dev/null
. "$here/../../scripts/display.sh"
trap morrow_display_stop EXIT
morrow_display_start
# A display started here is new to the build's wineserver.
[ -z "${MORROW_XVFB_PID:-}" ] || morrow_wineserver_restart "${WINEPREFIX:-$build/wineprefix}"
python3 "$here/bench_update.py" --build "$build" --source "$here/../.." "$@"
