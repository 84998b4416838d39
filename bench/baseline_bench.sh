#!/usr/bin/env bash
# The CI formats and --baseline on two reports of a million pages each
# (bench/report_gen.cc; the second has 1% more pages, so its page list, its
# broken links and its sitemap differ from the first's). In one run, with
# both files in the page cache, measures with /usr/bin/time: sitegauge-report
# --text on the new report (the plain read, the reference), --format
# markdown, junit and csv, and --baseline OLD with --format markdown and
# --fail-on broken. Prints wall time and peak RSS of each, both as ratios to
# the plain read's. Figures only; nothing passes or fails.
#
# usage: bench/baseline_bench.sh [PAGES]   (default 1000000)
# environment:
#   VIEWER_BENCH_DIR   where the generated reports are kept between runs
#                      (default /tmp/sitegauge-viewer-bench)
#   BENCH_TURNS        how many times each command runs; the best is shown
#                      (default 3)
set -euo pipefail

pages=${1:-1000000}
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VIEWER_BENCH_DIR:-/tmp/sitegauge-viewer-bench}
turns=${BENCH_TURNS:-3}
mkdir -p "$cache"

build=$repo/build/viewer-bench
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSITEGAUGE_TESTS=OFF -DSITEGAUGE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target report_gen sitegauge-report >/dev/null
gen=$build/bench/report_gen
viewer=$build/sitegauge-report

old=$cache/baseline-old-$pages.json
new=$cache/baseline-new-$pages.json
[ -s "$old" ] || { "$gen" "$pages" 4 >"$old.tmp" 2>/dev/null && mv "$old.tmp" "$old"; }
[ -s "$new" ] || { "$gen" $((pages + pages / 100)) 4 >"$new.tmp" 2>/dev/null && mv "$new.tmp" "$new"; }
cat "$old" "$new" >/dev/null # into the page cache, for every command alike

# shellcheck source=bench/measure.sh
. "$repo/bench/measure.sh"

echo "== $(($(stat -c %s "$old") / 1000000)) MB and $(($(stat -c %s "$new") / 1000000)) MB reports, best of $turns" >&2
results=$(
  measure "--text (reference)" "$viewer" --text "$new"
  measure "--format markdown" "$viewer" --format markdown "$new"
  measure "--format junit" "$viewer" --format junit "$new"
  measure "--format csv" "$viewer" --format csv "$new"
  measure "--baseline, markdown" "$viewer" --baseline "$old" --fail-on broken --format markdown "$new"
)
printf '%-24s %9s %11s %10s %10s\n' "command" "seconds" "peak RSS MB" "time/ref" "RSS/ref"
awk -F '\t' '
  { label[NR] = $1; s[NR] = $2; kb[NR] = $3 }
  END {
    for (i = 1; i <= NR; i++)
      printf "%-24s %9.2f %11.1f %10.2f %10.2f\n", label[i], s[i], kb[i] / 1024, s[i] / s[1],
             kb[i] / kb[1]
  }' <<<"$results"
"$viewer" --baseline "$old" --text "$new" | sed -n '3,8p' >&2
