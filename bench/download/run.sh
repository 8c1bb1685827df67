#!/usr/bin/env bash
# CWinHttp::DownloadToFile under Wine beside a bare WinHTTP read loop and curl, all from one
# loopback nginx, then a resumed second half beside a whole download (see bench_download.py).
# Usage: MORROW_BUILD=<build folder> bench/download/run.sh [size MiB, default 256] [runs, default 9]
# BENCH_VERBOSE=1 prints every run's time on stderr.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
cmake --build "$build" --target download_bench >/dev/null
python3 "$here/bench_download.py" --build "$build" "$@"
