#!/usr/bin/env bash
# Sets up, builds and runs sitegauge. With no arguments it shows the help;
# any arguments are passed to sitegauge.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEGAUGE_TESTS=OFF
if [ $# -eq 0 ]; then
  exec build/app/sitegauge -h
fi
exec build/app/sitegauge "$@"
