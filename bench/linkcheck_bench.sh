#!/usr/bin/env bash
# Link-check benchmark: serves the generated benchmark site with nginx on
# loopback (keepalive on), then in the same run measures wrk sending HEAD over
# the site's page URLs and linkcheck::Check over the same URLs, both with 10
# connections against the same server, taking turns, and prints the best rate
# of each and their ratio; then Check alone against the static files (HEAD
# with the files' Content-Length). See linkcheck_nginx.conf.in for why two servers. Figures only.
#
# usage: bench/linkcheck_bench.sh [PAGES]
#   PAGES   1000, 10000 (default) or 100000: the size of the generated site
# environment:
#   LINKCHECK_BENCH_DIR   where generated sites are kept between runs
#                         (default /tmp/sitegauge-linkcheck-bench)
#   LINKCHECK_BENCH_PORT  the site's loopback port (default 18741; the next
#                         two are taken too)
#   BENCH_SECONDS         length of each measurement (default 5)
#   BENCH_TURNS           how many times wrk and Check take turns (default 3)
#   LINKCHECK_BENCH_BIN   a built linkcheck_bench to use instead of building
#                         one in build/linkcheck-bench
#   KEEP_TMP              when set, the run's directory (nginx.conf, wrk and
#                         Check output) is kept
set -euo pipefail

pages=${1:-10000}
case $pages in 1000 | 10000 | 100000) ;; *) echo "PAGES must be 1000, 10000 or 100000" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
port=${LINKCHECK_BENCH_PORT:-18741}
ext_port=$((port + 1))
head_port=$((port + 2))
seconds=${BENCH_SECONDS:-5}
turns=${BENCH_TURNS:-3}
cache=${LINKCHECK_BENCH_DIR:-/tmp/sitegauge-linkcheck-bench}
concurrency=10

missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bin=${LINKCHECK_BENCH_BIN:-}
if [ -z "$bin" ]; then
  build=$repo/build/linkcheck-bench
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSITEGAUGE_TESTS=ON \
    -DSITEGAUGE_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target linkcheck_bench >/dev/null
  bin=$build/bench/linkcheck_bench
fi

site_dir=$cache/site-$pages-$port
if [ ! -e "$site_dir/done" ]; then
  echo "generating $pages pages in $site_dir" >&2
  rm -rf "$site_dir"
  mkdir -p "$site_dir"
  python3 "$bench/gensite.py" "$pages" "$site_dir" "$port" "$ext_port" >/dev/null
  touch "$site_dir/done"
fi
chmod -R a+rX "$cache"

tmp=$(mktemp -d /tmp/linkcheck-bench.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  [ -n "${KEEP_TMP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

sed -e "s|@TMP@|$tmp|g" -e "s|@SITE@|$site_dir/site|g" -e "s|@PORT@|$port|g" \
  -e "s|@HEAD_PORT@|$head_port|g" "$bench/linkcheck_nginx.conf.in" >"$tmp/nginx.conf"
"$nginx_bin" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
    (exec 3<>"/dev/tcp/127.0.0.1/$head_port") 2>/dev/null; then break; fi
  sleep 0.1
done

sed "s|^|http://127.0.0.1:$head_port|" "$site_dir/paths.txt" >"$tmp/urls-head.txt"
sed "s|^|http://127.0.0.1:$port|" "$site_dir/paths.txt" >"$tmp/urls-static.txt"
urls=$(wc -l <"$tmp/urls-head.txt")

# wrk and Check take turns, so that load from elsewhere on the machine falls
# on both alike; the best turn of each is compared.
wrk_best=0
check_best=0
for turn in $(seq "$turns"); do
  PATHS=$site_dir/paths.txt wrk -c "$concurrency" -t 2 -d "${seconds}s" -s "$bench/linkcheck_bench.lua" \
    "http://127.0.0.1:$head_port/" >"$tmp/wrk-$turn.txt"
  wrk_rate=$(awk '/^Requests\/sec:/ {printf "%d", $2}' "$tmp/wrk-$turn.txt")
  wrk_errors=$(awk '/Socket errors|Non-2xx/ {print}' "$tmp/wrk-$turn.txt" | tr -s ' ' | paste -sd ';' -)
  "$bin" "$tmp/urls-head.txt" "$concurrency" "$seconds" >"$tmp/check-$turn.txt"
  check_rate=$(sed -n 's/.* \([0-9]*\) checks\/s.*/\1/p' "$tmp/check-$turn.txt")
  echo "turn $turn:        wrk HEAD $wrk_rate requests/s${wrk_errors:+ ($wrk_errors)}, Check $check_rate checks/s" \
    "($(awk -v c="$check_rate" -v w="$wrk_rate" 'BEGIN { printf "%.1f%%", 100 * c / w }'))"
  ((wrk_rate > wrk_best)) && wrk_best=$wrk_rate
  ((check_rate > check_best)) && check_best=$check_rate
done
"$bin" "$tmp/urls-static.txt" "$concurrency" "$seconds" >"$tmp/check-static.txt"

echo "site:          $pages pages, $urls URLs, nginx (2 workers, keepalive) on 127.0.0.1"
echo "wrk HEAD:      best $wrk_best requests/s (wrk -c $concurrency -t 2, ${seconds}s turns, empty 200s)"
echo "Check:         best $check_best checks/s (concurrency $concurrency, same server, same URLs)"
awk -v c="$check_best" -v w="$wrk_best" 'BEGIN { printf "ratio:         %.1f%% of wrk'"'"'s HEAD rate\n", 100 * c / w }'
echo "Check, files:  $(cat "$tmp/check-static.txt") (HEAD on the static files)"
