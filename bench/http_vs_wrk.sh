#!/usr/bin/env bash
# The shared HTTP client's request rate beside wrk's, in the same run and
# against the same nginx on loopback (a small static page, keepalive on):
# GET and HEAD, 10 connections each (wrk: -c 10; ours: 10 threads with a
# Session each). Prints both rates and their ratio. Figures only.
#
# usage: bench/http_vs_wrk.sh [SECONDS [ROUNDS]]
# environment:
#   HTTP_BENCH_BIN   the http_bench program (default: a Release build in build/http-bench)
#   HTTP_BENCH_PORT  nginx's loopback port (default 18751)
#   WRK_THREADS      wrk's threads (default 2)
set -euo pipefail

seconds=${1:-5}
rounds=${2:-3}
repo=$(cd "$(dirname "$0")/.." && pwd)
port=${HTTP_BENCH_PORT:-18751}
wrk_threads=${WRK_THREADS:-2}

missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bin=${HTTP_BENCH_BIN:-}
if [ -z "$bin" ]; then
  cmake -S "$repo" -B "$repo/build/http-bench" -DCMAKE_BUILD_TYPE=Release -DSITEGAUGE_TESTS=ON \
    -DSITEGAUGE_BENCH=ON >/dev/null
  cmake --build "$repo/build/http-bench" -j "$(nproc)" --target http_bench >/dev/null
  bin=$repo/build/http-bench/bench/http_bench
fi

tmp=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

chmod 755 "$tmp"  # nginx workers read the page as an unprivileged user
mkdir -p "$tmp/site"
head -c 612 /dev/zero | tr '\0' 'x' >"$tmp/site/page.html"
: >"$tmp/site/empty.html"
cat >"$tmp/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
events { worker_connections 1024; }
http {
  default_type text/html;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  access_log off;
  client_body_temp_path $tmp/client_body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $tmp/site;
  }
}
EOF
"$nginx_bin" -c "$tmp/nginx.conf" &
nginx_pid=$!
url="http://127.0.0.1:$port/page.html"
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

wrk_rate() {  # url
  wrk -t "$wrk_threads" -c 10 -d "${seconds}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
# wrk cannot send HEAD (its parser then waits for a body that never comes), so
# the reference for HEAD is a GET of an empty page: the same headers-only answer.
# Rounds alternate between wrk and the client so that a busy machine weighs on
# both alike; the median round's ratio is the figure.
rows=()
for round in $(seq "$rounds"); do
  wrk_get=$(wrk_rate "$url")
  wrk_head=$(wrk_rate "http://127.0.0.1:$port/empty.html")
  ours=$("$bin" "$url" "$seconds" 10)
  our_get=$(awk '/^GET/ {print $2}' <<<"$ours")
  our_head=$(awk '/^HEAD/ {print $2}' <<<"$ours")
  failed=$(awk '/^(GET|HEAD)/ {gsub(/[(]/, "", $4); n += $4} END {print n + 0}' <<<"$ours")
  rows+=("$round $wrk_get $our_get $wrk_head $our_head $failed")
done

for row in "${rows[@]}"; do
  awk '{ printf "round %d  GET wrk %7.0f/s client %7.0f/s (%5.1f%%)   HEAD wrk %7.0f/s client %7.0f/s (%5.1f%%)   failed %d\n",
           $1, $2, $3, 100 * $3 / $2, $4, $5, 100 * $5 / $4, $6 }' <<<"$row"
done
median() {  # column pair: client/wrk ratio of each round, the middle one
  for row in "${rows[@]}"; do awk -v a="$1" -v b="$2" '{ printf "%.1f\n", 100 * $a / $b }' <<<"$row"; done |
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "median ratio to wrk: GET $(median 3 2)%  HEAD $(median 5 4)%"
