#!/usr/bin/env bash
# Sets up, builds and runs sitegauge. With no arguments it shows the help;
# any arguments are passed to sitegauge.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEGAUGE_TESTS=OFF
if [ $# -eq 0 ]; then
  exec build/release/sitegauge -h
fi
exec build/release/sitegauge "$@"
