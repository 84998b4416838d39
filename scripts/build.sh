#!/usr/bin/env bash
# Configures and builds one flavour into build/NAME.
# Usage: scripts/build.sh NAME [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
cmake -S . -B "build/$name" -DSITEGAUGE_WERROR=ON "$@" >/dev/null
# Progress lines hidden; with pipefail a failed build still fails the script.
cmake --build "build/$name" -j "$(nproc)" 2>&1 |
  { grep -v -E '^\[ *[0-9]+%\] (Building|Linking)|^\[ *[0-9]+%\] Built target|^Consolidate|^Scanning' || true; }
