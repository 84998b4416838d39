#!/usr/bin/env bash
# Checks that every tracked C++ file is as clang-format would write it.
# Usage: scripts/format.sh [--fix]   (--fix rewrites the files in place)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from clang-format's layout; run scripts/format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files ok" >&2
