#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for N seconds (default 30) from a
# copy of its seed corpus; a crash fails the script and leaves its input in build/fuzz/crashes.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECS=${1:-30}
cd "$ROOT"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpora build/fuzz/crashes
status=0
for bin in build/fuzz/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus=build/fuzz/corpora/$name
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "--- $name for ${SECS}s"
  if ! "$bin" -max_total_time="$SECS" -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name-" \
       "$corpus" 2>"build/fuzz/$name.log"; then
    echo "FUZZ FAILURE in $name:"; tail -40 "build/fuzz/$name.log"; status=1
    # The replay test of the normal suite runs every file of fuzz/regressions/<target>/.
    echo "after the fix, keep the input as a regression test: mkdir -p fuzz/regressions/$name &&" \
         "cp build/fuzz/crashes/$name-* fuzz/regressions/$name/"
  fi
  grep -E 'stat::number_of_executed_units' "build/fuzz/$name.log" | sed "s/^/$name: /" || true
done
exit $status
