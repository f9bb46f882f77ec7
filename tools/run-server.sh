#!/usr/bin/env bash
# Quick start: installs what is missing, builds the release preset and starts the server from
# its staged installation. Extra arguments go to the launcher (e.g. -n for the plain console).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/tools/install-deps.sh" --no-arm64
"$ROOT/tools/build.sh" release
exec "$ROOT/build/release/dist/launcher" "$@"
