#!/usr/bin/env bash
# Configures and builds one preset (default: release). The staged installation lands in
# build/<preset>/dist.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PRESET=${1:-release}
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET"
