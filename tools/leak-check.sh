#!/usr/bin/env bash
# Valgrind memcheck over the real server (the staged release installation with the example
# modules): start, 5 restarts ("reset"), stop ("quit"), once with the plain console on pipes
# and once with the full-screen console on a pseudo-terminal. Fails on any definitely or
# indirectly lost block outside the reviewed suppressions (tools/valgrind.supp: ncurses, the
# C library and Breakpad only) and on any memory error. Logs land in build/leak-check/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
tools/build.sh release >/dev/null
exec python3 tools/leak_check.py build/release/dist build/leak-check tools/valgrind.supp
