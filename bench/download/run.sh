#!/usr/bin/env bash
# CWinHttp::DownloadToFile under Wine beside a bare WinHTTP read loop (same Wine, no file logic)
# and curl, all from one loopback nginx (the repository's configuration for published channels)
# in the same run; also the peak resident memory of the Wine process running our download. Then
# a resumed download of the second half (DownloadToFileResuming, Range with If-Range) beside a
# whole DownloadToFile from the same server.
# Usage: MORROW_BUILD=<build folder> bench/download/run.sh [size MiB, default 256] [runs, default 9]
# BENCH_VERBOSE=1 prints every run's time on stderr.
#
# Wine reads a socket 8 KiB at a time, each read a round trip to the Wine server process, so the
# pace is set by how fast the reading thread, the Wine server and the HTTP server wake each
# other. Where they wake each other across the processors of an idle virtual machine a wake-up
# costs a hundred microseconds or more, and single runs of one program differed tenfold. With two
# processors or more the bench therefore keeps the reading thread of every run, a Wine server of
# its own (in a prefix of its own) and nginx on one processor; the rest of each Wine process, our
# writer thread among it, may use any. Where it may (root), it also keeps idle processors from
# sleeping while it measures, as latency benchmarks do, through /dev/cpu_dma_latency.
set -euo pipefail
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
size_mib=${1:-256}
runs=${2:-9}
cmake --build "$build" --target download_bench >/dev/null
bench="$build/bench/download/download_bench.exe"
here=$(cd "$(dirname "$0")" && pwd)

export WINEPREFIX="$build/bench-wineprefix"
allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
read -r -a cpus <<<"$allowed"
pin=()
if [ "${#cpus[@]}" -ge 2 ]; then
  pin=(taskset -c "${cpus[0]}")
  export DOWNLOAD_BENCH_CPU=${cpus[0]}  # download_bench keeps its reading thread there
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/downloadbench.XXXXXX")
# Downloads land in memory (tmpfs) when there is room, so the disk's write-back does not set the
# pace; every run starts with no dirty pages left by the one before.
out_dir="$work/out"
if [ -d /dev/shm ] && [ "$(df -Pm /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((size_mib * 2 + 64)) ]; then
  out_dir=$(mktemp -d /dev/shm/downloadbench.XXXXXX)
fi
server_pid=
awake_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$awake_pid" ] && kill "$awake_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  case "$out_dir" in /dev/shm/*) rm -rf "$out_dir" ;; esac
}
trap cleanup EXIT
mkdir -p "$work/tree/packages" "$out_dir"
payload="$work/tree/packages/payload.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$payload"
bytes=$(stat -c %s "$payload")

# nginx as an ordinary process; the launcher stops it when it is told to end.
"${pin[@]}" python3 -c '
import signal, sys
sys.path.insert(0, sys.argv[1])
from morrow_nginx import Nginx
server = Nginx(sys.argv[2], sys.argv[3])
def end(*_):
    server.stop()
    sys.exit(0)
signal.signal(signal.SIGTERM, end)
with open(sys.argv[4], "w") as f:
    f.write(str(server.port))
signal.pause()
' "$here/../../deploy/nginx" "$work/tree" "$work/nginx" "$work/nginx.port" &
server_pid=$!
deadline=$((SECONDS + 20))
until [ -s "$work/nginx.port" ]; do
  [ "$SECONDS" -lt "$deadline" ] && kill -0 "$server_pid" 2>/dev/null || { echo "nginx did not start" >&2; exit 1; }
  sleep 0.1
done
url="http://127.0.0.1:$(cat "$work/nginx.port")/packages/payload.bin"

# The bench's own Wine server, started on the reading threads' processor (the first run makes the
# prefix).
wineserver -k 2>/dev/null || true
"${pin[@]}" "$build/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
if [ -w /dev/cpu_dma_latency ]; then
  python3 -c 'import os, struct, time
fd = os.open("/dev/cpu_dma_latency", os.O_WRONLY)
os.write(fd, struct.pack("i", 0))
while True: time.sleep(60)' &
  awake_pid=$!
fi

target="$out_dir/payload.bin"
wtarget="Z:${target//\//\\}"
field() { awk -v k="$1" '$1 == k { print $2 }' | tr -d '\r'; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }

bare_s= ours_s= curl_s= ours_rss_kib=0 ours_time_kib=0
bare_all=() ours_all=() bare_cpu=() ours_cpu=()
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
run_bare() {
  sync
  local out
  out=$(/usr/bin/time -f "cpu_s %U %S" -o "$work/cpu.txt" "$build/wine-run" "$bench" bare "$url")
  bare_all+=("$(echo "$out" | field seconds)")
  bare_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/cpu.txt")")
  [ "$(echo "$out" | field bytes)" = "$bytes" ] || { echo "bare loop got a short body" >&2; exit 1; }
  bare_s=$(best "$bare_s" "$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "bare $(echo "$out" | field seconds) s, CPU ${bare_cpu[-1]} s" >&2; fi
}
run_ours() {
  rm -f "$target"
  sync
  local out rss
  out=$(/usr/bin/time -f "maxrss_kib %M\ncpu_s %U %S" -o "$work/time.txt" "$build/wine-run" "$bench" ours "$url" "$wtarget")
  [ "$(echo "$out" | field bytes)" = "$bytes" ] || { echo "DownloadToFile failed: $out" >&2; exit 1; }
  ours_all+=("$(echo "$out" | field seconds)")
  ours_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/time.txt")")
  cmp -s "$target" "$payload" || { echo "downloaded file differs" >&2; exit 1; }
  rm -f "$target"
  ours_s=$(best "$ours_s" "$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "ours $(echo "$out" | field seconds) s, CPU ${ours_cpu[-1]} s" >&2; fi
  rss=$(echo "$out" | field peak_rss_kib)
  [ "$rss" -gt "$ours_rss_kib" ] && ours_rss_kib=$rss
  rss=$(field maxrss_kib <"$work/time.txt")
  [ "$rss" -gt "$ours_time_kib" ] && ours_time_kib=$rss
  return 0
}
run_curl() {
  sync
  local s
  s=$(curl -s -o "$out_dir/curl.bin" -w '%{time_total}' "$url")
  rm -f "$out_dir/curl.bin"
  curl_s=$(best "$curl_s" "$s")
}
# The machine may be shared: alternate which side goes first. curl's runs come after, so that
# nothing else runs between the two sides.
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then run_bare; run_ours; else run_ours; run_bare; fi
done
for i in $(seq "$runs"); do run_curl; done

ratio=$(awk -v a="$bare_s" -v b="$ours_s" 'BEGIN { printf "%.3f", a / b }')
echo "payload: ${size_mib} MiB from nginx on 127.0.0.1, best of $runs runs each, written to $out_dir"
echo "DownloadToFile (Wine):        $(mbps "$ours_s") MB/s"
echo "bare WinHTTP loop (Wine):     $(mbps "$bare_s") MB/s"
echo "curl -o (native):             $(mbps "$curl_s") MB/s"
echo "ratio DownloadToFile/bare:    $ratio (goal >= 0.95)"
bare_med=$(median "${bare_all[@]}") ours_med=$(median "${ours_all[@]}")
echo "medians of the same runs:     DownloadToFile $(mbps "$ours_med") MB/s, bare $(mbps "$bare_med") MB/s," \
  "ratio $(awk -v a="$bare_med" -v b="$ours_med" 'BEGIN { printf "%.3f", a / b }')"
echo "CPU time of the Wine process: DownloadToFile $(median "${ours_cpu[@]}") s, bare $(median "${bare_cpu[@]}") s (medians, user + system)"
echo "peak RSS of our download:     $((ours_rss_kib / 1024)) MiB (process's own peak working set)," \
  "$((ours_time_kib / 1024)) MiB (/usr/bin/time, wine process tree max) (goal < 24 MiB)"

# ---- The second half, resumed, beside the whole file, from the same server ----
validator=$(curl -s -D - -o /dev/null -r 0-0 "$url" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
[ -n "$validator" ] || { echo "nginx sent no ETag" >&2; exit 1; }
half=$((bytes / 2))
whole_all=() half_all=() whole_cpu=() half_cpu=()
run_whole() {
  rm -f "$target"
  sync
  local out
  out=$(/usr/bin/time -f "cpu_s %U %S" -o "$work/cpu.txt" "$build/wine-run" "$bench" ours "$url" "$wtarget")
  [ "$(echo "$out" | field bytes)" = "$bytes" ] || { echo "whole download failed: $out" >&2; exit 1; }
  whole_all+=("$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "whole $(echo "$out" | field seconds) s" >&2; fi
  whole_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/cpu.txt")")
  rm -f "$target"
}
run_half() {
  head -c "$half" "$payload" >"$target"
  sync
  local out
  out=$(/usr/bin/time -f "cpu_s %U %S" -o "$work/cpu.txt" "$build/wine-run" "$bench" resume "$url" "$wtarget" \
    "$half" "$validator")
  [ "$(echo "$out" | field resumed)" = "1" ] || { echo "the download was not resumed: $out" >&2; exit 1; }
  cmp -s "$target" "$payload" || { echo "resumed file differs" >&2; exit 1; }
  half_all+=("$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "half $(echo "$out" | field seconds) s" >&2; fi
  half_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/cpu.txt")")
  rm -f "$target"
}
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then run_whole; run_half; else run_half; run_whole; fi
done
whole_med=$(median "${whole_all[@]}") half_med=$(median "${half_all[@]}")
whole_rate=$(awk -v b="$bytes" -v s="$whole_med" 'BEGIN { printf "%.1f", b / s / 1e6 }')
half_rate=$(awk -v b="$((bytes - half))" -v s="$half_med" 'BEGIN { printf "%.1f", b / s / 1e6 }')
echo "from the same nginx (ranges answered), medians of $runs alternating runs:"
echo "  whole DownloadToFile:       $whole_rate MB/s, CPU $(median "${whole_cpu[@]}") s"
echo "  second half resumed:        $half_rate MB/s, CPU $(median "${half_cpu[@]}") s," \
  "ratio $(awk -v a="$half_rate" -v b="$whole_rate" 'BEGIN { printf "%.3f", a / b }') (goal: the same speed)"
