#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the project's own sources, using the
# release preset's compilation database. Exits non-zero on any finding.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[ -f build/release/compile_commands.json ] || cmake --preset release >/dev/null
cmake --build --preset release >/dev/null   # generated headers must exist

mapfile -t SOURCES < <(git ls-files 'Shared/sdk/*.cpp' 'Shared/layout/*.cpp' 'Server/core/*.cpp' 'launcher/*.cpp' 'ctl/*.cpp' 'crashtool/*.cpp' 'modules/*.cpp')
echo "static-analysis: clang-tidy over ${#SOURCES[@]} files"
status=0
printf '%s\n' "${SOURCES[@]}" | xargs -P 2 -n 4 clang-tidy -p build/release --quiet 2>/dev/null || status=1

echo "static-analysis: cppcheck"
cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
  --inline-suppr --suppressions-list=tools/cppcheck-suppressions.txt \
  --std=c++17 --language=c++ -I Shared/sdk -I Server/core -I Server/core/include -I launcher -I ctl -I crashtool -I Shared/layout \
  "${SOURCES[@]}" || status=1
exit $status
