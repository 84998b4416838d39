#!/usr/bin/env bash
# Crawl benchmark: serves a generated static site with nginx on loopback,
# measures nginx's raw GET rate over the site's pages with wrk, runs
# sitegauge on the site (crawl_measure.py, in alternating rounds), and prints
# two ratios to wrk's rate of the same round: the crawl phase's page rate, and
# the whole run's request rate (every request nginx logged on both hosts over
# the run's wall time). Also the run's peak RSS and the requests nginx saw.
# Figures only, never pass/fail.
#
# usage: bench/crawl_bench.sh [--tls] [PAGES [OUTPUT]]
#   --tls   serve both hosts over HTTPS with HTTP/2 (nginx "ssl http2"), with a
#           throwaway CA and a certificate for 127.0.0.1 made by openssl in the
#           run's temporary directory; the tool trusts the CA via SSL_CERT_FILE
#           and wrk (HTTP/1.1 over TLS) is the reference. TLS=1 does the same.
#   PAGES   1000, 10000 (default) or 100000
#   OUTPUT  text (default) or json: the -output value of the run
# environment:
#   SITEGAUGE_BIN      binary to run (default: a Release build of the tree in
#                      build/crawler-bench)
#   CRAWL_BENCH_DIR    where generated sites are kept between runs
#                      (default /tmp/sitegauge-crawl-bench); the HTTPS site,
#                      whose absolute links say https, is kept apart
#   CRAWL_BENCH_PORT   the site's loopback port (default 18731; the external
#                      host is the next port)
#   ROUNDS             rounds of wrk then the tool (default 3)
#   WRK_SECONDS        length of each wrk run (default 5)
#   TLS                1: as --tls
set -euo pipefail

tls=${TLS:-0}
args=()
for a in "$@"; do
  if [ "$a" = --tls ]; then tls=1; else args+=("$a"); fi
done
pages=${args[0]:-10000}
output=${args[1]:-text}
case $tls in 0 | 1) ;; *) echo "TLS must be 0 or 1" >&2; exit 2 ;; esac
case $pages in 1000 | 10000 | 100000) ;; *) echo "PAGES must be 1000, 10000 or 100000" >&2; exit 2 ;; esac
case $output in text | json) ;; *) echo "OUTPUT must be text or json" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
port=${CRAWL_BENCH_PORT:-18731}
ext_port=$((port + 1))
wrk_seconds=${WRK_SECONDS:-5}
rounds=${ROUNDS:-3}
cache=${CRAWL_BENCH_DIR:-/tmp/sitegauge-crawl-bench}

# Tools, from Debian when missing.
missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
command -v openssl >/dev/null || missing+=(openssl)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# The binary: a Release build of the work tree in build/crawler-bench, or
# build/release when that build fails.
bin=${SITEGAUGE_BIN:-}
if [ -z "$bin" ]; then
  bin=$repo/build/crawler-bench/sitegauge
  if ! { cmake -S "$repo" -B "$repo/build/crawler-bench" -DCMAKE_BUILD_TYPE=Release \
    -DSITEGAUGE_TESTS=ON >/dev/null &&
    cmake --build "$repo/build/crawler-bench" -j "$(nproc)" --target sitegauge >/dev/null; }; then
    echo "build failed; using build/release/sitegauge" >&2
    bin=$repo/build/release/sitegauge
  fi
fi
echo "binary: $bin" >&2

# The site, generated once per size, ports and scheme.
if [ "$tls" = 1 ]; then scheme=https; else scheme=http; fi
site_dir=$cache/site-$pages-$port
[ "$scheme" = http ] || site_dir+=-$scheme
if [ ! -e "$site_dir/done" ]; then
  echo "generating $pages pages in $site_dir" >&2
  rm -rf "$site_dir"
  mkdir -p "$site_dir"
  python3 "$bench/gensite.py" "$pages" "$site_dir" "$port" "$ext_port" "$scheme"
  touch "$site_dir/done"
fi
chmod -R a+rX "$cache"

for p in "$port" "$ext_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "port $p is in use; choose others with CRAWL_BENCH_PORT" >&2
    exit 1
  fi
done

# Every file read once, so that nginx serves from the page cache.
echo "reading the site into the page cache" >&2
find "$site_dir" -type f -print0 | xargs -0 cat >/dev/null

tmp=$(mktemp -d /tmp/crawl-bench.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

listen=
: >"$tmp/tls.conf"
quiet_openssl() {
  openssl "$@" 2>"$tmp/openssl.log" || { cat "$tmp/openssl.log" >&2; return 1; }
}
# For HTTPS: a CA made for this run alone, and one certificate it signs for
# 127.0.0.1, which both hosts serve (a certificate names no port).
if [ "$tls" = 1 ]; then
  echo "making a throwaway CA and server certificate" >&2
  quiet_openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=crawl bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tmp/ca.key" -out "$tmp/ca.pem"
  quiet_openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$tmp/server.key" -out "$tmp/server.csr"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1" >"$tmp/server.ext"
  quiet_openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
    -CAcreateserial -days 2 -extfile "$tmp/server.ext" -out "$tmp/server.pem"
  quiet_openssl verify -CAfile "$tmp/ca.pem" "$tmp/server.pem" >/dev/null
  printf '%s\n' "ssl_certificate $tmp/server.pem;" "ssl_certificate_key $tmp/server.key;" \
    "ssl_protocols TLSv1.2 TLSv1.3;" "ssl_session_cache shared:SSL:10m;" >"$tmp/tls.conf"
  listen=" ssl http2"
fi

sed -e "s|@TMP@|$tmp|g" -e "s|@SITE@|$site_dir/site|g" -e "s|@EXTERNAL@|$site_dir/external|g" \
  -e "s|@PORT@|$port|g" -e "s|@EXTERNAL_PORT@|$ext_port|g" -e "s|@LISTEN@|$listen|g" \
  "$bench/crawl_nginx.conf.in" >"$tmp/nginx.conf"
"$nginx_bin" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$ext_port") 2>/dev/null; then
    break
  fi
  if ! kill -0 "$nginx_pid" 2>/dev/null; then
    echo "nginx did not start:" >&2
    cat "$tmp/error.log" >&2
    exit 1
  fi
  sleep 0.1
done

python3 "$bench/crawl_measure.py" "$bin" "$tmp" "$port" "$output" "$pages" "$rounds" \
  "$wrk_seconds" "$bench/crawl_bench.lua" "$site_dir/paths.txt" "$scheme"
