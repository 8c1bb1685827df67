#!/usr/bin/env bash
# Runs morrow_update.exe once in a scratch client folder and shows what it wrote.
set -euo pipefail
build=${MORROW_BUILD:?}
demo=$(mktemp -d /tmp/morrow-demo.XXXXXX)
cp "$build/updater/morrow_update.exe" "$demo/"
echo "demo: running morrow_update.exe in $demo"
set +e
(cd "$demo" && "$build/wine-run" ./morrow_update.exe)
echo "demo: exit code $?"
set -e
for f in "$demo"/LOG/*; do
  [ -f "$f" ] || continue
  echo "demo: log $f"
  iconv -f UTF-16 -t UTF-8 "$f"
done
