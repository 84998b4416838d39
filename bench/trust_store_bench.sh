#!/usr/bin/env bash
# Trust-store benchmark: how much a run over a TLS site pays for its trusted
# roots. Serves the crawl benchmark's generated site (and its external host)
# with nginx over HTTPS and HTTP/2 on loopback, and runs two binaries on it
# in alternating rounds with SSL_CERT_FILE set to a full bundle: the system's
# (about 145 certificates) with a throwaway CA added, so that every handshake
# verifies against a store of that size. Prints each binary's median wall
# time, the new one's as a ratio to the old one's and to the old one's
# trusting the throwaway CA alone (a one-certificate file: the least a store
# can cost), and how many times each opened the bundle in one run (strace).
# Figures only, never pass/fail.
#
# usage: bench/trust_store_bench.sh [PAGES]   (PAGES 1000 (default) or 10000)
# environment:
#   OLD_BIN, NEW_BIN   the binaries compared (OLD_BIN required, say a release
#                      build of an older commit; NEW_BIN default:
#                      build/release/sitegauge of this tree)
#   CONCURRENCY        the runs' -concurrency (default 10)
#   ROUNDS             rounds, each running both binaries (default 5)
#   CRAWL_BENCH_DIR    where generated sites are kept (as crawl_bench.sh)
#   CRAWL_BENCH_PORT   the site's loopback port (default 18741; the external
#                      host is the next port)
set -euo pipefail

pages=${1:-1000}
case $pages in 1000 | 10000) ;; *) echo "PAGES must be 1000 or 10000" >&2; exit 2 ;; esac
repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
old_bin=${OLD_BIN:?set OLD_BIN to the binary to compare with}
new_bin=${NEW_BIN:-$repo/build/release/sitegauge}
concurrency=${CONCURRENCY:-10}
rounds=${ROUNDS:-5}
port=${CRAWL_BENCH_PORT:-18741}
ext_port=$((port + 1))
cache=${CRAWL_BENCH_DIR:-/tmp/sitegauge-crawl-bench}
system_bundle=/etc/ssl/certs/ca-certificates.crt
for b in "$old_bin" "$new_bin"; do
  [ -x "$b" ] || { echo "no binary at $b" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

site_dir=$cache/site-$pages-$port-https
if [ ! -e "$site_dir/done" ]; then
  echo "generating $pages pages in $site_dir" >&2
  rm -rf "$site_dir"
  mkdir -p "$site_dir"
  python3 "$bench/gensite.py" "$pages" "$site_dir" "$port" "$ext_port" https
  touch "$site_dir/done"
fi
chmod -R a+rX "$cache"
find "$site_dir" -type f -print0 | xargs -0 cat >/dev/null

tmp=$(mktemp -d /tmp/trust-bench.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

quiet_openssl() {
  openssl "$@" 2>"$tmp/openssl.log" || { cat "$tmp/openssl.log" >&2; return 1; }
}
quiet_openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=trust bench CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout "$tmp/ca.key" -out "$tmp/ca.pem"
quiet_openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=127.0.0.1" -keyout "$tmp/server.key" -out "$tmp/server.csr"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1" >"$tmp/server.ext"
quiet_openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
  -CAcreateserial -days 2 -extfile "$tmp/server.ext" -out "$tmp/server.pem"
printf '%s\n' "ssl_certificate $tmp/server.pem;" "ssl_certificate_key $tmp/server.key;" \
  "ssl_protocols TLSv1.2 TLSv1.3;" "ssl_session_cache shared:SSL:10m;" >"$tmp/tls.conf"
cat "$system_bundle" "$tmp/ca.pem" >"$tmp/bundle.pem"
certs=$(grep -c "BEGIN CERTIFICATE" "$tmp/bundle.pem")

sed -e "s|@TMP@|$tmp|g" -e "s|@SITE@|$site_dir/site|g" -e "s|@EXTERNAL@|$site_dir/external|g" \
  -e "s|@PORT@|$port|g" -e "s|@EXTERNAL_PORT@|$ext_port|g" -e "s|@LISTEN@| ssl http2|g" \
  "$bench/crawl_nginx.conf.in" >"$tmp/nginx.conf"
"$nginx_bin" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
    (exec 3<>"/dev/tcp/127.0.0.1/$ext_port") 2>/dev/null; then
    break
  fi
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$tmp/error.log" >&2; exit 1; }
  sleep 0.1
done

run() { # binary [wrapper...]: one run, its report to $tmp/out
  local bin=$1
  shift
  SSL_CERT_FILE=${CERT_FILE:-$tmp/bundle.pem} "$@" "$bin" -target "https://127.0.0.1:$port/" \
    -concurrency "$concurrency" -max-depth 100 -quiet >"$tmp/out" 2>"$tmp/err"
}

# Wall seconds of one run of the binary.
timed() {
  local start end
  start=$(date +%s.%N)
  run "$1"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# Opens of the bundle in one run, and the connections it made to the two
# hosts (each a TLS handshake).
opens() {
  run "$1" strace -f -qq -e trace=openat,connect -o "$tmp/strace"
  echo "$(grep -c "bundle.pem" "$tmp/strace" || true) for" \
    "$(grep -cE "htons\(($port|$ext_port)\)" "$tmp/strace" || true) connections"
}

echo "site: $pages pages over https (HTTP/2), bundle of $certs certificates," \
  "-concurrency $concurrency; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
run "$old_bin"
run "$new_bin"
old_times=()
new_times=()
floor_times=()  # the old binary trusting the one CA alone: what a store costs at least
for r in $(seq "$rounds"); do
  if ((r % 2)); then
    old_times+=("$(timed "$old_bin")")
    new_times+=("$(timed "$new_bin")")
  else
    new_times+=("$(timed "$new_bin")")
    old_times+=("$(timed "$old_bin")")
  fi
  floor_times+=("$(CERT_FILE=$tmp/ca.pem timed "$old_bin")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
old_median=$(median "${old_times[@]}")
new_median=$(median "${new_times[@]}")
floor_median=$(median "${floor_times[@]}")
echo "wall, median of $rounds: old ${old_median}s, new ${new_median}s," \
  "new/old $(echo "scale=3; $new_median / $old_median" | bc);" \
  "old with the one CA alone ${floor_median}s, new/that $(echo "scale=3; $new_median / $floor_median" | bc)"
echo "bundle opened per run: old $(opens "$old_bin"), new $(opens "$new_bin")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
