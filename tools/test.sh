#!/usr/bin/env bash
# Quick start: installs what is missing, builds the release preset and runs the whole test
# suite; ends with ctest's summary. Pass a preset name to test another build (asan, tsan, arm64;
# arm64 runs in a full-system arm64 guest, see tools/test-arm64-guest.sh).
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
if [ "$PRESET" = arm64 ]; then
  # The SDK example builds with the host's cross compiler; every other test runs on an arm64
  # kernel, where nothing needs to skip for emulation.
  ctest --preset arm64 -L sdk
  exec "$ROOT/tools/test-arm64-guest.sh" --no-build
fi
ctest --preset "$PRESET"
