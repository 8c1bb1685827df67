#!/usr/bin/env bash
# ./run bench prompt [ROUNDS]: times the update prompt under Wine beside a bare layered window.
# Needs MORROW_BUILD (set by ./run) and a display; starts a private Xvfb when DISPLAY is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?MORROW_BUILD must name the build folder}
cmake --build "$build" --target prompt_bench >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  n=$((500 + RANDOM % 400))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # A wineserver started before there was a display keeps a desktop without one, on which no
  # window can be shown: restart this build's server so its desktop comes up on this display.
  WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$build/wineprefix" wineserver -w >/dev/null 2>&1 || true
fi
images_dir=$(cd "$here/../../updater/skin/image" && pwd)
images="Z:${images_dir//\//\\}"
"$build/wine-run" "$build/bench/prompt/prompt_bench.exe" "$images" "${1:-10}"
