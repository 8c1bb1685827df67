#!/bin/sh
# Builds the toolkit's markup parser, zip reader and image decoder natively with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds the corpus from the test fixtures and
# fuzzes for the given number of seconds (default 60).
# Usage: uikit/tests/native/run_fuzz.sh [seconds] [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-60}
work=${2:-/tmp/uikit_fuzz}
deps=${MORROW_DEPS:-/var/cache/morrow-deps}/i686-w64-mingw32/include
mkdir -p "$work/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$deps" \
  "$here/FuzzTargets.cpp" "$root/uikit/Markup.cpp" "$root/uikit/ZipArchive.cpp" "$root/uikit/ImageDecoder.cpp" \
  -lz -o "$work/uikit_fuzz"
python3 "$root/uikit/tests/make_fixtures.py" "$work/fixtures"
i=0
for f in "$work"/fixtures/*.zip; do printf '\001' | cat - "$f" > "$work/corpus/zip$i"; i=$((i+1)); done
for f in "$work"/fixtures/*.png; do printf '\002' | cat - "$f" > "$work/corpus/png$i"; i=$((i+1)); done
printf '\000<?xml version="1.0"?><Window size="1,2"><HBox bkimage="a.png"><Button name="b" text="&lt;"/></HBox></Window>' \
  > "$work/corpus/xml"
"$work/uikit_fuzz" -max_total_time="$seconds" -max_len=8192 -artifact_prefix="$work/" "$work/corpus"
