#!/usr/bin/env bash
# Whole runs of morrow_update.exe, start to exit, under a warm wineserver, beside a trivial
# program's start in the same run. ./run bench update [--runs N] [--package-mib M]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
cmake --build "$build" -j2 --target morrow_update morrow_fake_installer bench_trivial >/dev/null
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  n=$((600 + RANDOM % 300))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
python3 "$here/bench_update.py" --build "$build" --source "$here/../.." "$@"
