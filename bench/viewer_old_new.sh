#!/usr/bin/env bash
# sitegauge-report against an older build of itself on one synthetic report
# (bench/report_gen), in alternating rounds in the same run, so that both
# see the same machine load and page cache: the page (html) and --text, each
# to /dev/null. Prints the median wall time and peak RSS of each binary and
# form, and the new one's as a ratio to the old one's. Figures only.
#
# usage: bench/viewer_old_new.sh OLD_BINARY NEW_BINARY REPORT_GEN [PAGES] [ROUNDS]
#   PAGES    crawled pages of the report (default 200000, about 100 MB)
#   ROUNDS   rounds of old-then-new (default 5)
# environment:
#   VIEWER_BENCH_DIR   where the generated report is kept between runs
#                      (default /tmp/sitegauge-viewer-old-new)
set -euo pipefail

old=$1
new=$2
gen=$3
pages=${4:-200000}
rounds=${5:-5}
cache=${VIEWER_BENCH_DIR:-/tmp/sitegauge-viewer-old-new}
mkdir -p "$cache"
report=$cache/report-$pages.json
if [ ! -s "$report" ]; then
  "$gen" "$pages" 15 >"$report.tmp" 2>/dev/null
  mv "$report.tmp" "$report"
fi
cat "$report" >/dev/null
echo "report: $(du -m "$report" | cut -f1) MB, $pages pages; $rounds rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A times rss
run() {  # binary label form-args...
  local bin=$1 label=$2
  shift 2
  local out
  out=$({ /usr/bin/time -f "%e %M" "$bin" "$@" "$report" >/dev/null; } 2>&1 | tail -1)
  times[$label]+="${out% *} "
  rss[$label]+="${out#* } "
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for ((i = 0; i < rounds; i++)); do
  for form in html text; do
    args=()
    [ "$form" = text ] && args=(--text)
    run "$old" "old-$form" "${args[@]}"
    run "$new" "new-$form" "${args[@]}"
  done
done

printf '%-6s %10s %10s %10s %10s %8s %8s\n' form old_s new_s old_MB new_MB time RSS
for form in html text; do
  ot=$(echo "${times[old-$form]}" | median)
  nt=$(echo "${times[new-$form]}" | median)
  om=$(echo "${rss[old-$form]}" | median)
  nm=$(echo "${rss[new-$form]}" | median)
  awk -v f="$form" -v ot="$ot" -v nt="$nt" -v om="$om" -v nm="$nm" 'BEGIN {
    printf "%-6s %10.2f %10.2f %10.1f %10.1f %7.2fx %7.2fx\n", f, ot, nt, om / 1024, nm / 1024,
      (ot > 0 ? nt / ot : 0), (om > 0 ? nm / om : 0) }'
done
