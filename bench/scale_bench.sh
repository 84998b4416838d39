#!/usr/bin/env bash
# Scale benchmark: runs sitegauge over a generated site of 10^5 and 10^6
# pages (and 10^7 with --ten-million), served on loopback by scale_site, which
# makes every page when asked (about 36 links a page, 3% of them broken, a
# sitemap index of gzip page lists that also names pages no page links to).
# Prints for each size and output form: wall time, requests per second, peak
# RSS, bytes per URL, and whether every count in the report is the one the
# generator predicts. Figures only, never pass/fail.
#
# usage: bench/scale_bench.sh [--ten-million] [--sizes "N ..."] [--rounds R]
#                             [--forms "text json"] [--slow EVERY:MS]
#                             [--bin NAME=PATH]...
#   --forms        of "text", "json" (piped into the checker, which reads at
#                  about 2 GB/s, so for a large report the checker sets the
#                  pace) and "json-null" (into /dev/null, unread: the run's
#                  own pace; its counts show as not read)
#   --ten-million  add the 10^7-page site (a long run: minutes, several GB)
#   --slow         one page in EVERY (the start page never) answers MS
#                  milliseconds late, GET and HEAD alike
#   --sizes        the site sizes instead (default "100000 1000000")
#   --rounds       runs per binary, size and form (default 1); medians are shown
#   --bin          a binary to measure, named; several take turns, and the
#                  first is the reference of the ratios (default: a Release
#                  build of this tree)
# environment:
#   SCALE_DEPTH    the -max-depth of the runs (default 1000; the site's
#                  height, which the size's heading line gives, is the least
#                  that reaches every page, so that the counts come out exact)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sizes="100000 1000000"
rounds=1
forms="text json"
slow=-
bins=()
while (($#)); do
  case $1 in
    --ten-million) sizes="$sizes 10000000" ;;
    --sizes) sizes=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --forms) forms=$2; shift ;;
    --slow) slow=$2; shift ;;
    --bin) bins+=("$2"); shift ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ ! -x /usr/bin/time ]; then
  echo "installing time" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends time >/dev/null
fi

build=$repo/build/scale-bench
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSITEGAUGE_TESTS=OFF \
  -DSITEGAUGE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target sitegauge scale_site >/dev/null
if ((${#bins[@]} == 0)); then
  bins=("tree=$build/sitegauge")
fi

exec python3 "$repo/bench/scale_measure.py" "$build/bench/scale_site" "$sizes" "$rounds" \
  "$forms" "${SCALE_DEPTH:-1000}" "$slow" "${bins[@]}"
