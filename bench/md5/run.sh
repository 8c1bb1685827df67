#!/usr/bin/env bash
# FileMd5, the one-pass FileDigests (MD5 + SHA-256) and FileSha256 under Wine against md5sum and
# sha256sum on the same 512 MiB file, in the same run.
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
cat "$input" >/dev/null  # every side reads from the page cache

bytes=$(stat -c %s "$input")
# best_native TOOL: the tool's digest and its best rate over the runs, as "digest mbps".
best_native() {
  local best_ns= start stop ns digest
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    digest=$("$1" "$input" | cut -d' ' -f1)
    stop=$(date +%s%N)
    ns=$((stop - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$digest $(awk -v b="$bytes" -v ns="$best_ns" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }')"
}
read -r md5_reference md5sum_mbps < <(best_native md5sum)
read -r sha_reference sha256sum_mbps < <(best_native sha256sum)

wine_input="Z:${input//\//\\}"
out=$("$build/wine-run" "$build/bench/md5/md5_bench.exe" "$wine_input" "$runs" | tr -d '\r')
digest=$(echo "$out" | awk '/^digest/ { print tolower($2) }')
filemd5_mbps=$(echo "$out" | awk '/^mbps/ { print $2 }')
out=$("$build/wine-run" "$build/bench/md5/md5_bench.exe" "$wine_input" "$runs" both | tr -d '\r')
both_md5=$(echo "$out" | awk '/^digest/ { print tolower($2) }')
both_sha=$(echo "$out" | awk '/^sha256/ { print $2 }')
both_mbps=$(echo "$out" | awk '/^mbps/ { print $2 }')
out=$("$build/wine-run" "$build/bench/md5/md5_bench.exe" "$wine_input" "$runs" sha256 | tr -d '\r')
sha_only=$(echo "$out" | awk '/^digest/ { print $2 }')
sha_only_mbps=$(echo "$out" | awk '/^mbps/ { print $2 }')
sha_provider=$(echo "$out" | awk '/^provider/ { print $2 }')
if [ "$digest" != "$md5_reference" ] || [ "$both_md5" != "$md5_reference" ] || [ "$both_sha" != "$sha_reference" ] ||
   [ "$sha_only" != "$sha_reference" ]; then
  echo "digest mismatch: FileMd5 $digest, FileDigests $both_md5 $both_sha, FileSha256 $sha_only," \
       "md5sum $md5_reference, sha256sum $sha_reference" >&2
  exit 1
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "input: ${size_mib} MiB, best of $runs runs each, digests agree"
echo "FileMd5 (Wine, 32-bit):              $filemd5_mbps MB/s"
echo "FileDigests MD5+SHA-256 (Wine, 32):  $both_mbps MB/s"
echo "FileSha256 (Wine, 32):               $sha_only_mbps MB/s (Crypto++ code: $sha_provider)"
echo "md5sum  (native):                    $md5sum_mbps MB/s"
echo "sha256sum (native):                  $sha256sum_mbps MB/s"
echo "ratio FileMd5/md5sum:                $(ratio "$filemd5_mbps" "$md5sum_mbps")"
echo "ratio FileDigests/md5sum:            $(ratio "$both_mbps" "$md5sum_mbps")"
echo "ratio FileSha256/sha256sum:          $(ratio "$sha_only_mbps" "$sha256sum_mbps")"
