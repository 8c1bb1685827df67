#!/usr/bin/env bash
# Configuration queries per second and p99 latency on loopback: the Python service against nginx
# serving the published tree, same run, same load tool (wrk), same concurrency.
# ./run bench serve [--seconds N] [--connections N] [--threads N] [--workers N] [--cids N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/bootstrap.sh installs it)" >&2; exit 1; }
python3 "$here/bench_serve.py" "$@"
