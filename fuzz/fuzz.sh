#!/usr/bin/env bash
# The native fuzzing harnesses (see CMakeLists.txt beside this script; the native build that
# holds them is native/CMakeLists.txt).
#   fuzz.sh build                      configure and build the sanitized harnesses
#   fuzz.sh run [NAME] [SECONDS]       fuzz one harness (or each in turn) for SECONDS (default 60)
#                                      over its seeds; new inputs grow a corpus in the work folder
#   fuzz.sh check BINARY NAME SECONDS  one short run from the seeds alone into a fresh scratch
#                                      corpus (what CI runs); fails on any crash, leak or timeout
#   fuzz.sh coverage [NAME]            line coverage of each parser's own file over seeds + corpus
# Folders: MORROW_FUZZ_BUILD (default build/fuzz), MORROW_FUZZ_WORK (default build/fuzz-work).
# A find is written to the work folder as crash-*/leak-*/timeout-*; once fixed, it becomes a seed
# in fuzz/seeds/NAME/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${MORROW_FUZZ_BUILD:-$root/build/fuzz}
work=${MORROW_FUZZ_WORK:-$root/build/fuzz-work}
jobs=${MORROW_FUZZ_JOBS:-2}
names=(config_reply signed_record markup zip image image_attributes voicelink_messages)

# The parser file each harness is about, for the coverage figure.
declare -A under_test=(
  [config_reply]=updater/ConfigQuery.cpp [signed_record]=updater/PackageSignature.cpp [markup]=uikit/Markup.cpp [zip]=uikit/ZipArchive.cpp
  [image]=uikit/ImageDecoder.cpp [image_attributes]=uikit/ImageAttributes.cpp
  [voicelink_messages]=voicelink/Messages.cpp)

# libFuzzer options every run uses: inputs stay small (skin files and replies are), a slow input
# is a find, and memory stays well inside what a shared machine has.
common=(-timeout=10 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1)

build_native() { # folder [extra cmake args]
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root/native" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$jobs" >/dev/null
}

known() {
  local n
  for n in "${names[@]}"; do [ "$n" = "$1" ] && return 0; done
  echo "fuzz.sh: no harness named '$1' (${names[*]})" >&2
  exit 2
}

cmd=${1:-run}
[ $# -gt 0 ] && shift
case "$cmd" in
  build)
    build_native "$build"
    ;;
  run)
    build_native "$build"
    selected=("${names[@]}")
    if [ $# -gt 0 ] && [ "$1" != all ]; then known "$1"; selected=("$1"); fi
    seconds=${2:-60}
    status=0
    for name in "${selected[@]}"; do
      mkdir -p "$work/$name/corpus"
      echo "fuzz: $name for ${seconds}s (corpus $work/$name/corpus)"
      rc=0
      "$build/fuzz_$name" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$work/$name/" \
        "$work/$name/corpus" "$here/seeds/$name" >"$work/$name/last.log" 2>&1 || rc=$?
      grep -E '^(stat::|SUMMARY|==[0-9]+==ERROR|artifact_prefix)|Test unit written' "$work/$name/last.log" || true
      if [ $rc -ne 0 ]; then
        status=1
        echo "fuzz: $name FOUND A FAULT, see $work/$name/last.log" >&2
      fi
    done
    exit $status
    ;;
  check)
    binary=${1:?usage: fuzz.sh check BINARY NAME SECONDS}
    name=${2:?}
    seconds=${3:?}
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/morrow-fuzz-$name.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/corpus"
    # Finds are kept beside the test's build folder, where the scratch corpus is not.
    mkdir -p "$work/$name"
    "$binary" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$work/$name/" \
      "$scratch/corpus" "$here/seeds/$name"
    ;;
  coverage)
    cov=$build-coverage
    build_native "$cov" -DMORROW_FUZZ_COVERAGE=ON
    selected=("${names[@]}")
    if [ $# -gt 0 ] && [ "$1" != all ]; then known "$1"; selected=("$1"); fi
    for name in "${selected[@]}"; do
      mkdir -p "$work/$name/corpus"
      rm -f "$work/$name"/cov-*.profraw
      LLVM_PROFILE_FILE="$work/$name/cov-%p.profraw" "$cov/fuzz_$name" -runs=0 "${common[@]}" \
        "$work/$name/corpus" "$here/seeds/$name" >/dev/null 2>&1
      llvm-profdata merge -sparse "$work/$name"/cov-*.profraw -o "$work/$name/cov.profdata"
      printf '%-20s ' "$name"
      llvm-cov report "$cov/fuzz_$name" -instr-profile="$work/$name/cov.profdata" "$root/${under_test[$name]}" |
        awk '/^TOTAL/ {print "lines " $8 ", missed " $9 ", line coverage " $10}'
    done
    ;;
  *)
    echo "usage: fuzz.sh build | run [NAME] [SECONDS] | check BINARY NAME SECONDS | coverage [NAME]" >&2
    exit 2
    ;;
esac
