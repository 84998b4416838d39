#!/usr/bin/env bash
# sitegauge-report's CI runs against an older build, in alternating rounds in
# the same run, with every input in the page cache:
#  1. several formats from one read (--format NAME=FILE, once per format)
#     beside one run per format, on a generated report of PAGES pages;
#  2. the peak memory of a report with one error text of LONG_MB megabytes,
#     alone and against itself as the baseline, and of one with a crawled
#     URL that long against a baseline without it (a new page).
# Prints each figure of the new build as a ratio to the old one's (and, for
# the one read, to the new build's separate runs). Figures only; nothing
# passes or fails.
#
# usage: bench/report_ci_bench.sh OLD_REPORT_BINARY NEW_REPORT_BINARY REPORT_GEN [PAGES] [LONG_MB]
#        (defaults: 100000 pages, 200 MB)
# environment: BENCH_ROUNDS (default 3), BENCH_DIR (default /tmp/sitegauge-ci-bench)
set -euo pipefail

old=$1
new=$2
gen=$3
pages=${4:-100000}
long_mb=${5:-200}
rounds=${BENCH_ROUNDS:-3}
dir=${BENCH_DIR:-/tmp/sitegauge-ci-bench}
mkdir -p "$dir"

report=$dir/report-$pages.json
if [ ! -s "$report" ]; then
  "$gen" "$pages" 15 >"$report.tmp" 2>/dev/null
  mv "$report.tmp" "$report"
fi
long=$dir/long-$long_mb.json
if [ ! -s "$long" ]; then
  /usr/bin/python3 - "$long" "$long_mb" <<'EOF'
import json, sys
error = 'Get "https://site/gone": ' + 'x' * (int(sys.argv[2]) * 1000000)
json.dump({"target": "https://site/",
           "crawledUrls": ["https://site/", "https://site/a"],
           "linkStatuses": [{"url": "https://site/a", "statusCode": 200, "ok": True},
                            {"url": "https://site/gone", "statusCode": 0, "ok": False,
                             "error": error}],
           "pageOutlinks": {"https://site/": ["https://site/a", "https://site/gone"]},
           "linkSources": {"https://site/gone": ["https://site/"]}},
          open(sys.argv[1], "w"), indent=2)
EOF
fi
longurl=$dir/long-url-$long_mb.json
plain=$dir/plain.json
if [ ! -s "$longurl" ]; then
  /usr/bin/python3 - "$longurl" "$plain" "$long_mb" <<'EOF'
import json, sys
def report(crawled):
    return {"target": "https://site/", "crawledUrls": crawled,
            "linkStatuses": [{"url": "https://site/a", "statusCode": 200, "ok": True}],
            "pageOutlinks": {"https://site/": ["https://site/a"]}, "linkSources": {}}
page = "https://site/" + "y" * (int(sys.argv[3]) * 1000000)
json.dump(report(["https://site/", "https://site/a", page]), open(sys.argv[1], "w"), indent=2)
json.dump(report(["https://site/", "https://site/a"]), open(sys.argv[2], "w"), indent=2)
EOF
fi
cat "$report" "$long" "$longurl" "$plain" >/dev/null

# run LABEL COMMAND...: one round's wall seconds and peak KB, appended to $dir/LABEL.
run() {
  local label=$1
  shift
  /usr/bin/time -o "$dir/time.out" -f "%e %M" "$@" >/dev/null 2>/dev/null || true
  tail -n 1 "$dir/time.out" >>"$dir/$label.rounds"
}
rm -f "$dir"/*.rounds
out=$dir/out
mkdir -p "$out"
for _ in $(seq "$rounds"); do
  for who in old new; do
    bin=${!who}
    # One run per format, as a CI job had to before.
    run "$who-separate" bash -c "'$bin' --format markdown '$report' >'$out/md' &&
      '$bin' --format junit '$report' >'$out/xml' && '$bin' --format csv '$report' >'$out/csv'"
    run "$who-text-long" "$bin" --text "$long"
    run "$who-csv-long" "$bin" --format csv "$long"
    run "$who-baseline-long" "$bin" --baseline "$long" --format text "$long"
    run "$who-baseline-long-url" "$bin" --baseline "$plain" --format text "$longurl"
  done
  run "new-one-read" "$new" --format "markdown=$out/md" --format "junit=$out/xml" \
    --format "csv=$out/csv" "$report"
done

# best LABEL FIELD: the lowest of the rounds (1 seconds, 2 peak KB).
best() { awk -v f="$2" 'NR == 1 || $f < b { b = $f } END { print b }' "$dir/$1.rounds"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; best of $rounds alternating rounds"
echo "report: $pages pages, $(($(stat -c %s "$report") / 1000000)) MB; long text: $long_mb MB"
s_old=$(best old-separate 1)
s_new=$(best new-separate 1)
s_one=$(best new-one-read 1)
echo "markdown+junit+csv, one run each:  old ${s_old}s  new ${s_new}s  new/old $(ratio "$s_new" "$s_old")"
echo "markdown+junit+csv from one read:  new ${s_one}s  one read/old separate $(ratio "$s_one" "$s_old")  one read/new separate $(ratio "$s_one" "$s_new")"
for case in text-long csv-long baseline-long baseline-long-url; do
  m_old=$(best "old-$case" 2)
  m_new=$(best "new-$case" 2)
  echo "peak RSS $case:  old $((m_old / 1024)) MB  new $((m_new / 1024)) MB  new/old $(ratio "$m_new" "$m_old")"
done
