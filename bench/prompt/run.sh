#!/usr/bin/env bash
# ./run bench prompt [N]: times the update prompt's first frame under Wine.
#   warm     rounds of the prompt and of a bare layered window showing the same pictures, in one
#            process (after the first round both find Wine's windowing warmed up);
#   profile  the prompt's cold first frame cut into its steps;
#   cold     the prompt against the bare window, each in a fresh process (so both pay the same
#            first uses), alternating, N of each (default 10): medians and their ratio;
#   scale    the prompt's cold first frame at 144 DPI against 96 DPI, N of each, alternating, in a
#            Wine prefix of this bench's own (its LogPixels set before each run).
# Needs MORROW_BUILD (set by ./run) and a display; starts a private Xvfb when DISPLAY is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MORROW_BUILD:?MORROW_BUILD must name the build folder}
n=${1:-10}
cmake --build "$build" --target prompt_bench >/dev/null
. "$here/../../scripts/display.sh"
prefix="$build/bench/prompt/wineprefix"
stop() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  morrow_display_stop
}
trap stop EXIT
morrow_display_start
# A display started here is new to the build's wineserver.
[ -z "${MORROW_XVFB_PID:-}" ] || morrow_wineserver_restart "${WINEPREFIX:-$build/wineprefix}"
images_dir=$(cd "$here/../../updater/skin/image" && pwd)
images="Z:${images_dir//\//\\}"
bench="$build/bench/prompt/prompt_bench.exe"

# One figure from a fresh process (mode cold or bare, in the build's prefix or the one given):
# the number after "cold prompt" or "cold bare".
cold() {
  WINEPREFIX="${2:-${WINEPREFIX:-$build/wineprefix}}" "$build/wine-run" "$bench" "$images" "$1" |
    awk '/^cold /{print $3}'
}

median() {
  sort -n | awk '{v[NR] = $1} END {if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# "name: median ms (min .. max) over N" for a list of figures on stdin.
summary() {
  sort -n | awk -v name="$1" '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "  %-28s median %8.3f ms   (min %.3f, max %.3f, %d runs)\n", name, m, v[1], v[NR], NR}'
}

set_dpi() {
  WINEPREFIX="$prefix" "$build/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$1" /f >/dev/null 2>&1
}

echo "== warm: 10 rounds in one process"
"$build/wine-run" "$bench" "$images" warm 10
echo
echo "== profile: the prompt's cold first frame, step by step (fresh process)"
"$build/wine-run" "$bench" "$images" profile
echo
echo "== cold: first frame in a fresh process, prompt and bare window alternating"
prompt=() bare=()
for _ in $(seq "$n"); do
  prompt+=("$(cold cold)")
  bare+=("$(cold bare)")
done
printf '%s\n' "${prompt[@]}" | summary "prompt (CreateFrame)"
printf '%s\n' "${bare[@]}" | summary "bare layered window"
p=$(printf '%s\n' "${prompt[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
awk -v p="$p" -v b="$b" 'BEGIN {printf "  prompt / bare: %.2f x (goal: at most 1.5 x)\n", p / b}'
echo
echo "== scale: the prompt's cold first frame at 144 DPI against 96 DPI (prefix $prefix)"
# The bench's prefix is a copy of the build's (made in a second, where a new one takes a minute);
# its wineserver must run on this display.
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$prefix/system.reg" ]; then
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import private_wine; private_wine.copy_prefix(*sys.argv[2:])' \
    "$here/../../testing" "${WINEPREFIX:-$build/wineprefix}" "$prefix"
fi
WINEPREFIX="$prefix" "$build/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
at96=() at144=()
for _ in $(seq "$n"); do
  set_dpi 96
  at96+=("$(cold cold "$prefix")")
  set_dpi 144
  at144+=("$(cold cold "$prefix")")
done
printf '%s\n' "${at96[@]}" | summary "prompt at 96 DPI"
printf '%s\n' "${at144[@]}" | summary "prompt at 144 DPI"
d96=$(printf '%s\n' "${at96[@]}" | median)
d144=$(printf '%s\n' "${at144[@]}" | median)
awk -v a="$d144" -v b="$d96" 'BEGIN {printf "  144 DPI / 96 DPI: %.2f x (goal: at most 1.3 x)\n", a / b}'
echo
echo "== profile at 144 DPI"
WINEPREFIX="$prefix" "$build/wine-run" "$bench" "$images" profile
set_dpi 96
