#!/usr/bin/env bash
# Crawl benchmark: serves a generated static site with nginx on loopback,
# measures nginx's raw GET rate over the site's pages with wrk, then runs
# sitegauge on the site, and prints the crawl phase's page rate beside wrk's,
# the run's peak RSS and the requests nginx saw. Figures only, never pass/fail.
#
# usage: bench/crawl_bench.sh [PAGES [OUTPUT]]
#   PAGES   1000, 10000 (default) or 100000
#   OUTPUT  text (default) or json: the -output value of the run
# environment:
#   SITEGAUGE_BIN      binary to run (default: build/release/sitegauge when it
#                      exists, else a Release build in build/crawler-bench)
#   CRAWL_BENCH_DIR    where generated sites are kept between runs
#                      (default /tmp/sitegauge-crawl-bench)
#   CRAWL_BENCH_PORT   the site's loopback port (default 18731; the external
#                      host is the next port)
#   WRK_SECONDS        length of the wrk run (default 10)
set -euo pipefail

pages=${1:-10000}
output=${2:-text}
case $pages in 1000 | 10000 | 100000) ;; *) echo "PAGES must be 1000, 10000 or 100000" >&2; exit 2 ;; esac
case $output in text | json) ;; *) echo "OUTPUT must be text or json" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
port=${CRAWL_BENCH_PORT:-18731}
ext_port=$((port + 1))
wrk_seconds=${WRK_SECONDS:-10}
cache=${CRAWL_BENCH_DIR:-/tmp/sitegauge-crawl-bench}

# Tools, from Debian when missing.
missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# The binary.
bin=${SITEGAUGE_BIN:-}
if [ -z "$bin" ]; then
  if [ -x "$repo/build/release/sitegauge" ]; then
    bin=$repo/build/release/sitegauge
  else
    cmake -S "$repo" -B "$repo/build/crawler-bench" -DCMAKE_BUILD_TYPE=Release \
      -DSITEGAUGE_TESTS=ON >/dev/null
    cmake --build "$repo/build/crawler-bench" -j "$(nproc)" --target sitegauge >/dev/null
    bin=$repo/build/crawler-bench/sitegauge
  fi
fi

# The site, generated once per size and ports.
site_dir=$cache/site-$pages-$port
if [ ! -e "$site_dir/done" ]; then
  echo "generating $pages pages in $site_dir" >&2
  rm -rf "$site_dir"
  mkdir -p "$site_dir"
  python3 "$bench/gensite.py" "$pages" "$site_dir" "$port" "$ext_port"
  touch "$site_dir/done"
fi
chmod -R a+rX "$cache"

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

sed -e "s|@TMP@|$tmp|g" -e "s|@SITE@|$site_dir/site|g" -e "s|@EXTERNAL@|$site_dir/external|g" \
  -e "s|@PORT@|$port|g" -e "s|@EXTERNAL_PORT@|$ext_port|g" \
  "$bench/crawl_nginx.conf.in" >"$tmp/nginx.conf"
"$nginx_bin" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$ext_port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done

# nginx's raw GET rate over the page URLs, at the crawl's concurrency.
PATHS=$site_dir/paths.txt wrk -c 10 -t 2 -d "${wrk_seconds}s" -s "$bench/crawl_bench.lua" \
  "http://127.0.0.1:$port/" >"$tmp/wrk.txt"
wrk_rate=$(awk '/^Requests\/sec:/ {print $2}' "$tmp/wrk.txt")
wrk_lines=$(wc -l <"$tmp/site.log")

# The run: stderr is timed line by line to find the end of the crawl phase.
python3 - "$bin" "$tmp" "$port" "$output" "$wrk_lines" "$wrk_rate" "$pages" <<'EOF'
import re, subprocess, sys, time

bin, tmp, port, output, wrk_lines, wrk_rate, pages = sys.argv[1:]
wrk_lines, wrk_rate, pages = int(wrk_lines), float(wrk_rate), int(pages)

def log_lines(name):
    with open(f"{tmp}/{name}", "rb") as f:
        return sum(1 for _ in f)

args = ["/usr/bin/time", "-v", "-o", f"{tmp}/time.txt", bin,
        "-target", f"http://127.0.0.1:{port}/", "-concurrency", "10",
        "-max-depth", "100", "-quiet", "-output", output]
start = time.monotonic()
with open(f"{tmp}/stdout.txt", "wb") as out, open(f"{tmp}/stderr.txt", "wb") as err:
    proc = subprocess.Popen(args, stdout=out, stderr=subprocess.PIPE)
    crawl_end = crawl_requests = None
    for line in proc.stderr:
        if crawl_end is None and (b"Crawl complete" in line or b"Fetching sitemap" in line):
            crawl_end = time.monotonic() - start
            crawl_requests = log_lines("site.log") - wrk_lines
        err.write(line)
    status = proc.wait()
total = time.monotonic() - start

site_requests = log_lines("site.log") - wrk_lines
external_requests = log_lines("external.log")
methods = {}
with open(f"{tmp}/site.log", "rb") as f:
    for i, line in enumerate(f):
        if i >= wrk_lines:
            m = re.search(rb'"([A-Z]+) ', line)
            key = m.group(1).decode() if m else "?"
            methods[key] = methods.get(key, 0) + 1
with open(f"{tmp}/time.txt") as f:
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
with open(f"{tmp}/stdout.txt", "rb") as f:
    report = f.read()

marker = "crawl phase"
if crawl_end is None:
    # No phase message yet: the whole run is the crawl.
    crawl_end, crawl_requests = total, site_requests
    marker = "whole run (no crawl-end message on stderr)"
rate = crawl_requests / crawl_end if crawl_end > 0 else 0.0
print(f"site:            {pages} pages, 127.0.0.1:{port} (external links to :{int(port) + 1})")
print(f"wrk GET rate:    {wrk_rate:.0f} requests/s (wrk -c 10 -t 2 over the page URLs)")
print(f"{marker}: {crawl_end:.2f} s, {crawl_requests} requests, {rate:.0f} pages/s")
print(f"ratio to wrk:    {100 * rate / wrk_rate:.1f}%")
print(f"whole run:       {total:.2f} s, exit status {status}, -output {output}, "
      f"report {len(report)} bytes")
print(f"peak RSS:        {rss_kb / 1024:.1f} MB")
print(f"nginx saw:       {site_requests} requests on the site "
      f"({', '.join(f'{k} {v}' for k, v in sorted(methods.items()))}), "
      f"{external_requests} on the external host")
errtext = open(f"{tmp}/stderr.txt", "rb").read().decode(errors="replace").strip()
print("stderr:          " + errtext.replace("\n", "\n                 "))
EOF
