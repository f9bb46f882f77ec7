#!/usr/bin/env bash
# Quick start: installs what is missing, builds the release preset and runs the whole test
# suite; ends with ctest's summary. Pass a preset name to test another build (asan, tsan, arm64).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PRESET=${1:-release}
if [ "$PRESET" = arm64 ]; then
  "$ROOT/tools/install-deps.sh"
else
  "$ROOT/tools/install-deps.sh" --no-arm64
fi
"$ROOT/tools/build.sh" "$PRESET"
cd "$ROOT"
ctest --preset "$PRESET"
