#!/usr/bin/env bash
# CWinHttp::DownloadToFile under Wine beside a bare WinHTTP read loop (same Wine, no file logic)
# and curl, all from one loopback python3 http.server in the same run; also the peak resident
# memory of the Wine process running our download. Then a resumed download of the second half
# (DownloadToFileResuming) beside a whole DownloadToFile, both from the project's own service,
# which answers ranges.
# Usage: MORROW_BUILD=<build folder> bench/download/run.sh [size MiB, default 256] [runs, default 7]
# BENCH_VERBOSE=1 prints every run's time on stderr.
set -euo pipefail
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
size_mib=${1:-256}
runs=${2:-7}
cmake --build "$build" --target download_bench >/dev/null
bench="$build/bench/download/download_bench.exe"
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/downloadbench.XXXXXX")
# Downloads land in memory (tmpfs) when there is room, so the disk's write-back does not set the
# pace; every run starts with no dirty pages left by the one before.
out_dir="$work/out"
if [ -d /dev/shm ] && [ "$(df -Pm /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((size_mib * 2 + 64)) ]; then
  out_dir=$(mktemp -d /dev/shm/downloadbench.XXXXXX)
fi
server_pid=
service_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
  case "$out_dir" in /dev/shm/*) rm -rf "$out_dir" ;; esac
}
trap cleanup EXIT
mkdir -p "$work/www" "$out_dir"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/payload.bin"
bytes=$(stat -c %s "$work/www/payload.bin")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
url="http://127.0.0.1:$port/payload.bin"
deadline=$((SECONDS + 10))
until curl -s -o /dev/null -r 0-0 "$url"; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "loopback server did not start" >&2; exit 1; }
  sleep 0.1
done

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
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "bare $(echo "$out" | field seconds) s" >&2; fi
}
run_ours() {
  rm -f "$target"
  sync
  local out rss
  out=$(/usr/bin/time -f "maxrss_kib %M\ncpu_s %U %S" -o "$work/time.txt" "$build/wine-run" "$bench" ours "$url" "$wtarget")
  [ "$(echo "$out" | field bytes)" = "$bytes" ] || { echo "DownloadToFile failed: $out" >&2; exit 1; }
  ours_all+=("$(echo "$out" | field seconds)")
  ours_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/time.txt")")
  cmp -s "$target" "$work/www/payload.bin" || { echo "downloaded file differs" >&2; exit 1; }
  rm -f "$target"
  ours_s=$(best "$ours_s" "$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "ours $(echo "$out" | field seconds) s" >&2; fi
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
# The machine may be shared: alternate which side goes first and keep each side's best run.
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then run_bare; run_ours; else run_ours; run_bare; fi
  run_curl
done

ratio=$(awk -v a="$bare_s" -v b="$ours_s" 'BEGIN { printf "%.3f", a / b }')
echo "payload: ${size_mib} MiB from python3 http.server on 127.0.0.1, best of $runs runs each, written to $out_dir"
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

# ---- The second half, resumed, beside the whole file, from a server that answers ranges ----
mkdir -p "$work/root/packages"
ln "$work/www/payload.bin" "$work/root/packages/payload.bin" 2>/dev/null || cp "$work/www/payload.bin" "$work/root/packages/"
python3 "$here/../../tools/morrow_config_service.py" serve --root "$work/root" --port 0 \
  --port-file "$work/service.port" >/dev/null 2>&1 &
service_pid=$!
deadline=$((SECONDS + 10))
until [ -s "$work/service.port" ]; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "service did not start" >&2; exit 1; }
  sleep 0.1
done
range_url="http://127.0.0.1:$(cat "$work/service.port")/packages/payload.bin"
validator=$(curl -s -D - -o /dev/null -r 0-0 "$range_url" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
[ -n "$validator" ] || { echo "the service sent no ETag" >&2; exit 1; }
half=$((bytes / 2))
whole_all=() half_all=() whole_cpu=() half_cpu=()
run_whole() {
  rm -f "$target"
  sync
  local out
  out=$(/usr/bin/time -f "cpu_s %U %S" -o "$work/cpu.txt" "$build/wine-run" "$bench" ours "$range_url" "$wtarget")
  [ "$(echo "$out" | field bytes)" = "$bytes" ] || { echo "whole download failed: $out" >&2; exit 1; }
  whole_all+=("$(echo "$out" | field seconds)")
  if [ -n "${BENCH_VERBOSE:-}" ]; then echo "whole $(echo "$out" | field seconds) s" >&2; fi
  whole_cpu+=("$(awk '$1 == "cpu_s" { print $2 + $3 }' "$work/cpu.txt")")
  rm -f "$target"
}
run_half() {
  head -c "$half" "$work/www/payload.bin" >"$target"
  sync
  local out
  out=$(/usr/bin/time -f "cpu_s %U %S" -o "$work/cpu.txt" "$build/wine-run" "$bench" resume "$range_url" "$wtarget" \
    "$half" "$validator")
  [ "$(echo "$out" | field resumed)" = "1" ] || { echo "the download was not resumed: $out" >&2; exit 1; }
  cmp -s "$target" "$work/www/payload.bin" || { echo "resumed file differs" >&2; exit 1; }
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
echo "from the project's service (ranges answered), medians of $runs alternating runs:"
echo "  whole DownloadToFile:       $whole_rate MB/s, CPU $(median "${whole_cpu[@]}") s"
echo "  second half resumed:        $half_rate MB/s, CPU $(median "${half_cpu[@]}") s," \
  "ratio $(awk -v a="$half_rate" -v b="$whole_rate" 'BEGIN { printf "%.3f", a / b }') (goal: the same speed)"
