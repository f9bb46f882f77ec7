#!/usr/bin/env bash
# Builds the Debian packages of a preset (default: release) into build/<preset>/packages and
# checks them with tools/check_packages.py: lintian, contents, dependencies, the systemd unit,
# and a start of the unpacked server as its unit starts it.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PRESET=${1:-release}
cd "$ROOT"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target package
python3 tools/check_packages.py "build/$PRESET/packages"
