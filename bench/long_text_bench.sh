#!/usr/bin/env bash
# Peak memory of sitegauge-report against an older build of itself on reports
# with one very long text (bench/long_text_report.py), in each place such a
# text can stand, for --text, the page, csv and --baseline (the report against
# itself), old and new alternating in the same run. Prints each peak RSS and
# the new one's as a ratio to the old one's, and whether the outputs are the
# same. Figures only.
#
# usage: bench/long_text_bench.sh OLD_BINARY NEW_BINARY [MEGABYTES] [ROUNDS]
#   MEGABYTES  length of the long text (default 200)
#   ROUNDS     rounds of old-then-new (default 1)
# environment:
#   LONG_TEXT_BENCH_DIR  where the reports are kept between runs
#                        (default /tmp/sitegauge-long-text)
set -euo pipefail

old=$1
new=$2
megabytes=${3:-200}
rounds=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
cache=${LONG_TEXT_BENCH_DIR:-/tmp/sitegauge-long-text}
mkdir -p "$cache"
places=(error crawl-error crawled link-ok link-broken)
for place in "${places[@]}"; do
  report=$cache/$place-$megabytes.json
  if [ ! -s "$report" ]; then
    /usr/bin/python3 "$here/long_text_report.py" "$place" "$megabytes" >"$report.tmp"
    mv "$report.tmp" "$report"
  fi
done
echo "long text: $megabytes MB; $rounds rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A rss sums
run() {  # binary label report form
  local bin=$1 label=$2 report=$3 form=$4 args=()
  case $form in
    text) args=(--text) ;;
    page) args=() ;;
    csv) args=(--format csv) ;;
    baseline) args=(--text --baseline "$report") ;;
  esac
  local out
  out=$({ /usr/bin/time -f "%M" "$bin" "${args[@]}" "$report" | md5sum | cut -c1-12 \
    >"$cache/sum"; } 2>&1 | tail -1)
  rss[$label]+="$out "
  sums[$label]=$(cat "$cache/sum")
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

forms=(text page csv baseline)
for ((i = 0; i < rounds; i++)); do
  for place in "${places[@]}"; do
    for form in "${forms[@]}"; do
      report=$cache/$place-$megabytes.json
      run "$old" "old-$place-$form" "$report" "$form"
      run "$new" "new-$place-$form" "$report" "$form"
    done
  done
done

printf '%-12s %-9s %9s %9s %7s  %s\n' place form old_MB new_MB RSS output
for place in "${places[@]}"; do
  for form in "${forms[@]}"; do
    om=$(echo "${rss[old-$place-$form]}" | median)
    nm=$(echo "${rss[new-$place-$form]}" | median)
    same=differs
    [ "${sums[old-$place-$form]}" = "${sums[new-$place-$form]}" ] && same=same
    awk -v p="$place" -v f="$form" -v om="$om" -v nm="$nm" -v s="$same" 'BEGIN {
      printf "%-12s %-9s %9.1f %9.1f %6.2fx  %s\n", p, f, om / 1024, nm / 1024,
        (om > 0 ? nm / om : 0), s }'
  done
done
