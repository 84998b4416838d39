#!/usr/bin/env bash
# Report viewer benchmark. Writes a synthetic report of about SIZE_MB
# megabytes in the tool's JSON form (bench/report_gen.cc), then in the same
# run, with the file in the page cache, measures side by side with
# /usr/bin/time: `cat` (reading alone), `jq -c .` (the reference),
# sitegauge-report to HTML and sitegauge-report --text, all to /dev/null.
# Prints wall time and peak RSS of each, the time as a ratio to jq's, and the
# peak RSS as a share of the file's size.
# Then, when chromium is installed, a report of a million URLs (no sitemap,
# so every one of them is listed) becomes a page, and headless chromium takes
# a screenshot of it beside one of a small report's page: the time to open
# it, as a ratio to the small one. Figures only; nothing passes or fails.
#
# usage: bench/viewer_bench.sh [SIZE_MB]   (default 850)
# environment:
#   VIEWER_BENCH_DIR   where the generated reports are kept between runs
#                      (default /tmp/sitegauge-viewer-bench)
#   BENCH_TURNS        how many times each command runs; the best is shown
#                      (default 3)
#   BENCH_BROWSER=0    leaves out the browser measurement
set -euo pipefail

size_mb=${1:-850}
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VIEWER_BENCH_DIR:-/tmp/sitegauge-viewer-bench}
turns=${BENCH_TURNS:-3}
mkdir -p "$cache"

if ! command -v jq >/dev/null; then
  echo "installing jq" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq jq >/dev/null
fi

build=$repo/build/viewer-bench
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSITEGAUGE_TESTS=OFF -DSITEGAUGE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target report_gen sitegauge-report >/dev/null
gen=$build/bench/report_gen
viewer=$build/sitegauge-report

# About 2,620 bytes a page with 15 links a page.
pages=$((size_mb * 1000000 / 2620))
report=$cache/report-$pages.json
if [ ! -s "$report" ]; then
  echo "writing a report of $pages pages to $report" >&2
  "$gen" "$pages" 15 >"$report.tmp"
  mv "$report.tmp" "$report"
fi
bytes=$(stat -c %s "$report")
cat "$report" >/dev/null  # into the page cache, for every command alike

# shellcheck source=bench/measure.sh
. "$repo/bench/measure.sh"

echo "== reading a $((bytes / 1000000)) MB report ($pages pages), best of $turns" >&2
results=$(
  measure "cat" cat "$report"
  measure "jq -c ." jq -c . "$report"
  measure "sitegauge-report (HTML)" "$viewer" "$report"
  measure "sitegauge-report --text" "$viewer" --text "$report"
)
printf '%-26s %9s %11s %12s %16s\n' "command" "seconds" "peak RSS MB" "time / jq's" "RSS / file size"
awk -F '\t' -v bytes="$bytes" '
  { label[NR] = $1; s[NR] = $2; kb[NR] = $3; if ($1 == "jq -c .") jq = $2 }
  END {
    for (i = 1; i <= NR; i++)
      printf "%-26s %9.2f %11.1f %12.3f %15.1f%%\n", label[i], s[i], kb[i] / 1024, s[i] / jq,
             100 * kb[i] * 1024 / bytes
  }' <<<"$results"

[ "${BENCH_BROWSER:-1}" = 0 ] && exit 0
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
  echo "no chromium: the browser measurement is left out" >&2
  exit 0
fi
million=$cache/million.json
if [ ! -s "$million" ]; then
  echo "writing a report of a million pages to $million" >&2
  "$gen" 1000000 4 --no-sitemap >"$million.tmp"
  mv "$million.tmp" "$million"
fi
small=$cache/small.json
[ -s "$small" ] || "$gen" 200 5 >"$small" 2>/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$viewer" "$million" >"$work/million.html"
"$viewer" "$small" >"$work/small.html"
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
# open PAGE: seconds until headless chromium has the page's screenshot.
open_page() {
  local start end
  start=$(date +%s.%N)
  "$chromium" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile" \
    --host-resolver-rules="MAP * ~NOTFOUND" --window-size=1280,900 --screenshot="$work/shot.png" \
    "file://$work/$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
open_page small.html >/dev/null  # a first start of chromium fills its caches
best() {
  local page=$1 best_s=""
  for _ in $(seq "$turns"); do
    local s
    s=$(open_page "$page")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
  done
  echo "$best_s"
}
small_s=$(best small.html)
million_s=$(best million.html)
html_mb=$(($(stat -c %s "$work/million.html") / 1000000))
echo "== opening the page in headless chromium (start, load, script, screenshot), best of $turns" >&2
printf '%-40s %9s %14s\n' "page" "seconds" "ratio to small"
printf '%-40s %9.2f %14.2f\n' "small report (200 pages)" "$small_s" 1
printf '%-40s %9.2f %14.2f\n' "a million URLs listed ($html_mb MB of HTML)" "$million_s" \
  "$(awk -v a="$million_s" -v b="$small_s" 'BEGIN { print a / b }')"
