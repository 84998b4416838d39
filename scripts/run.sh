#!/usr/bin/env bash
# Installs what building needs (not the test tools), builds and runs
# sitegauge. With no arguments it audits the bundled sample site: it starts
# the sample server, runs the tool with its progress line and the text
# report, then again for the JSON report, which sitegauge-report also turns
# into an HTML page (build/app/sample-report.html), and stops the server. Any
# arguments are passed to sitegauge instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEGAUGE_TESTS=OFF
if [ $# -gt 0 ]; then
  exec build/app/sitegauge "$@"
fi

# The server serves until its standard input closes, so it ends with this
# script however the script ends; the trap stops it at once on a normal exit.
# Each answer waits 150 ms, as a distant server's would, so the run lasts long
# enough to show its progress line.
coproc SAMPLE { exec build/app/sample/sitegauge-sample-server --latency 150; }
server_pid=$SAMPLE_PID
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
origin=""
read -r -t 10 origin <&"${SAMPLE[0]}" || true
if [ -z "$origin" ]; then
  echo "run.sh: the sample server did not start" >&2
  exit 1
fi

build/app/sitegauge -target "$origin"
echo "== the same run as JSON (-output json -quiet)" >&2
build/app/sitegauge -target "$origin" -output json -quiet | tee build/app/sample-report.json
build/app/sitegauge-report build/app/sample-report.json >build/app/sample-report.html
echo "== the report as a page: $PWD/build/app/sample-report.html (sitegauge-report; --text for a terminal)" >&2
