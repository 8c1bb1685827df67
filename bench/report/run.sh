#!/usr/bin/env bash
# The adoption report (morrow_config_service.py report) on an access log of one million lines:
# its time and peak memory, beside an awk pass over the same log that counts the queries, the
# distinct clients and the bytes per cid text and day (a floor: no downloads, no ranges, no
# table, CSV or chart). The log and its channel root come from make_log.py (three channels, a
# staged release over two weeks) and are kept for later runs.
# ./run bench report [--lines N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
lines=1000000
if [ "${1:-}" = --lines ]; then lines=${2:?--lines N}; fi
work=${MORROW_BUILD:-$repo/build/main}/bench-report-$lines
if [ ! -f "$work/access.log" ]; then
  echo "writing a log of $lines lines into $work ..."
  rm -rf "$work.tmp"
  python3 "$here/make_log.py" --out "$work.tmp" --lines "$lines"
  rm -rf "$work"
  mv "$work.tmp" "$work"
fi

# Prints "<wall s> <user s> <system s> <peak KiB>" of one command; its output goes to $work.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 1; }
  cat "$work/$name.time"
}

show() {
  read -r wall user system peak <<<"$2"
  printf '%-28s %7.2f s wall  %6.2f s user  %5.2f s system  %6d MiB peak\n' "$1" "$wall" "$user" "$system" \
    $((peak / 1024))
}

echo "$(wc -l <"$work/access.log") lines, $(du -m "$work/access.log" | cut -f1) MiB; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
ours=$(measure report python3 "$repo/tools/morrow_config_service.py" report --root "$work/root" \
  --access-log "$work/access.log" --out "$work/out")
peer=$(measure awk awk -F'"' '
  $2 ~ /^GET \/dock-admin\/api\/queryCidConfig\?cid=/ {
    split($1, head, " "); day = substr(head[4], 2, 11)
    split($2, request, /[=& ]/); key = request[3] " " day
    split($3, answer, " "); queries[key]++; bytes[key] += answer[2]
    if (!((key, head[1]) in seen)) { seen[key, head[1]] = 1; clients[key]++ }
  }
  END { for (key in queries) print key, queries[key], clients[key], bytes[key] }' "$work/access.log")
show "report (table, CSV, chart)" "$ours"
show "awk (queries, clients only)" "$peer"
echo "goal: the report under 10 s on this machine; its output is in $work/out"
