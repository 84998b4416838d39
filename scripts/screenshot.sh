#!/usr/bin/env bash
# Takes the README's screenshot of the sample site's report page
# (docs/sample-report.png) with headless chromium: builds the tool, audits the
# sample site, turns the JSON report into the page and photographs it.
# Usage: scripts/screenshot.sh [WIDTHxHEIGHT]   (default 1280x1500)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1280x1500}
bash scripts/setup.sh --test
bash scripts/build.sh app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEGAUGE_TESTS=OFF
work=$(mktemp -d)
coproc SAMPLE { exec build/app/sample/sitegauge-sample-server; }
server_pid=$SAMPLE_PID
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
origin=""
read -r -t 10 origin <&"${SAMPLE[0]}" || true
[ -n "$origin" ] || { echo "screenshot.sh: the sample server did not start" >&2; exit 1; }
build/app/sitegauge -target "$origin" -output json -quiet | build/app/sitegauge-report - >"$work/report.html"
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
mkdir -p docs
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile" \
  --host-resolver-rules="MAP * ~NOTFOUND" --hide-scrollbars --force-color-profile=srgb \
  --window-size="${size/x/,}" --screenshot="$PWD/docs/sample-report.png" "file://$work/report.html" 2>/dev/null
echo "screenshot.sh: wrote docs/sample-report.png" >&2
