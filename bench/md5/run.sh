#!/usr/bin/env bash
# FileMd5 under Wine against md5sum on the same 512 MiB file, in the same run.
# Usage: MORROW_BUILD=<build folder> bench/md5/run.sh [size MiB, default 512]
set -euo pipefail
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
size_mib=${1:-512}
runs=3
cmake --build "$build" --target md5_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/md5bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input="$work/input.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$input"
cat "$input" >/dev/null  # both sides read from the page cache

bytes=$(stat -c %s "$input")
best_ns=
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  reference=$(md5sum "$input" | cut -d' ' -f1)
  stop=$(date +%s%N)
  ns=$((stop - start))
  if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
done
md5sum_mbps=$(awk -v b="$bytes" -v ns="$best_ns" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }')

out=$("$build/wine-run" "$build/bench/md5/md5_bench.exe" "Z:${input//\//\\}" "$runs" | tr -d '\r')
digest=$(echo "$out" | awk '/^digest/ { print tolower($2) }')
filemd5_mbps=$(echo "$out" | awk '/^mbps/ { print $2 }')
if [ "$digest" != "$reference" ]; then
  echo "digest mismatch: FileMd5 $digest, md5sum $reference" >&2
  exit 1
fi
ratio=$(awk -v a="$filemd5_mbps" -v b="$md5sum_mbps" 'BEGIN { printf "%.3f", a / b }')
echo "input: ${size_mib} MiB, best of $runs runs each, digests agree"
echo "FileMd5 (Wine, 32-bit): $filemd5_mbps MB/s"
echo "md5sum  (native):       $md5sum_mbps MB/s"
echo "ratio FileMd5/md5sum:   $ratio"
