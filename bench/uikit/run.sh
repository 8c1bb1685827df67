#!/usr/bin/env bash
# ./run bench uikit [ROUNDS]: times a skinned window built from a small markup under Wine beside
# a bare layered window showing the same pictures. Needs MORROW_BUILD (set by ./run) and a
# display; starts a private Xvfb when DISPLAY is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?MORROW_BUILD must name the build folder}
cmake --build "$build" --target uikit_bench >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  n=$((500 + RANDOM % 400))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # A wineserver started without a display keeps a desktop without one: restart it here.
  WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi
skin=$(mktemp -d "${TMPDIR:-/tmp}/uikitbench.XXXXXX")
trap 'rm -rf "$skin"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
python3 - "$skin" <<'PY'
import struct, sys, zlib
def png(path, w, h, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
folder = sys.argv[1]
# Background: a transparent band on top, a purple banner, a white body.
png(folder + "/bk.png", 350, 292,
    lambda x, y: (0, 0, 0, 0) if y < 30 else ((120, 60, 200, 255) if y < 120 else (255, 255, 255, 255)))
png(folder + "/btn.png", 110, 38, lambda x, y: (40 + x, 120, 200 - y, 255))
PY
"$build/wine-run" "$build/bench/uikit/uikit_bench.exe" "Z:${skin//\//\\}" "${1:-5}"
