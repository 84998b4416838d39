#!/usr/bin/env python3
"""The measuring half of crawl_bench.sh, run once nginx serves the site.

Usage: crawl_measure.py BIN TMP PORT OUTPUT PAGES ROUNDS WRK_SECONDS LUA PATHS [SCHEME]

Each round: nginx's raw GET rate over the page URLs with wrk at the crawl's
concurrency, its rate for GETs of each page's first byte (the nearest wrk comes
to a HEAD, which it cannot send), then one run of the tool. The rounds alternate, so both see
the same load on a shared machine. The tool's stderr is timed line by line to
find where each phase begins and ends; the access logs tell which requests it
made. Three ratios: the crawl phase's pages per second to wrk's GET rate, the
link check's requests per second to wrk's first-byte rate, and the whole
run's requests (both hosts, every method) per second of its wall time, process
start included, to wrk's GET rate.

SCHEME is http (default) or https; for https, TMP/ca.pem is the CA that
signed nginx's certificate, handed to the tool as SSL_CERT_FILE.
"""

import os
import re
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) not in (10, 11):
        sys.exit(__doc__)
    binary, tmp, port, output, pages, rounds, wrk_seconds, lua, paths = sys.argv[1:10]
    scheme = sys.argv[10] if len(sys.argv) == 11 else "http"
    if scheme not in ("http", "https"):
        sys.exit(__doc__)
    tool_env = dict(os.environ)
    if scheme == "https":
        tool_env["SSL_CERT_FILE"] = f"{tmp}/ca.pem"
    pages, rounds = int(pages), int(rounds)
    site_log, external_log = f"{tmp}/site.log", f"{tmp}/external.log"

    def truncate_logs():
        for name in (site_log, external_log):
            open(name, "wb").close()  # nginx appends, so it goes on writing from the start

    def read_log(name):
        with open(name, "rb") as f:
            return f.readlines()

    def wrk(first_byte=False):
        # GETs of every page; or, for the link check's HEADs, GETs of every
        # page's first byte: the nearest wrk comes to a HEAD (it cannot send one).
        env = dict(os.environ, PATHS=paths)
        if first_byte:
            env["RANGE"] = "1"
        out = subprocess.run(
            ["wrk", "-c", "10", "-t", "2", "-d", f"{wrk_seconds}s", "-s", lua,
             f"{scheme}://127.0.0.1:{port}/"],
            env=env, capture_output=True, text=True, check=True).stdout
        return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def run_tool():
        args = ["/usr/bin/time", "-v", "-o", f"{tmp}/time.txt", binary,
                "-target", f"{scheme}://127.0.0.1:{port}/", "-concurrency", "10",
                "-max-depth", "100", "-quiet", "-output", output]
        start = time.monotonic()
        # When each phase's line came: a phase runs from its line to the next.
        marks = {}
        stderr = b""
        with open(f"{tmp}/stdout.txt", "wb") as out:
            proc = subprocess.Popen(args, stdout=out, stderr=subprocess.PIPE, env=tool_env)
            for line in proc.stderr:
                for key, text in (("crawl", b"Starting crawl"), ("sitemap", b"Fetching sitemap"),
                                  ("check", b"Checking "), ("report", b"Building report")):
                    if text in line and key not in marks:
                        marks[key] = time.monotonic() - start
                stderr += line
            status = proc.wait()
        total = time.monotonic() - start
        lines = read_log(site_log)
        # The crawl's requests are the ones logged before the sitemap phase's
        # first, the link check's those after its last (and all on the external host).
        sitemap_lines = [i for i, l in enumerate(lines) if b" /sitemap" in l]
        crawl_requests = sitemap_lines[0] if sitemap_lines else len(lines)
        check_requests = (len(lines) - sitemap_lines[-1] - 1 if sitemap_lines else 0) + \
            len(read_log(external_log))
        crawl_time = marks["sitemap"] - marks["crawl"] if "sitemap" in marks else None
        check_time = marks["report"] - marks["check"] if "report" in marks else None
        methods, protocols = {}, {}
        for l in lines:
            m = re.search(rb'"([A-Z]+) [^"]* (HTTP/[\d.]+)"', l)
            method, protocol = (m.group(1).decode(), m.group(2).decode()) if m else ("?", "?")
            methods[method] = methods.get(method, 0) + 1
            protocols[protocol] = protocols.get(protocol, 0) + 1
        with open(f"{tmp}/time.txt") as f:
            rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
        return dict(crawl_time=crawl_time, check_time=check_time, total=total, status=status,
                    crawl_requests=crawl_requests, check_requests=check_requests,
                    site_requests=len(lines),
                    external_requests=len(read_log(external_log)), methods=methods,
                    protocols=protocols,
                    rss_mb=rss_kb / 1024, report=os.path.getsize(f"{tmp}/stdout.txt"),
                    stderr=stderr.decode(errors="replace").strip())

    print(f"site: {pages} pages on {scheme}://127.0.0.1:{port}, external links to "
          f":{int(port) + 1}; "
          f"{rounds} rounds of wrk -c 10 -t 2 ({wrk_seconds} s) then the tool "
          f"(-concurrency 10 -max-depth 100 -quiet -output {output})")
    ratios, rates, wrk_rates, rss, last = [], [], [], [], None
    run_ratios, run_rates = [], []
    check_ratios, check_rates, wrk_first_rates = [], [], []
    for r in range(1, rounds + 1):
        truncate_logs()
        wrk_rate = wrk()
        wrk_first = wrk(first_byte=True)
        truncate_logs()
        run = run_tool()
        if run["crawl_time"] is None or run["check_time"] is None:
            sys.exit("the tool's stderr lacks a phase line:\n" + run["stderr"])
        crawl_time, check_time = run["crawl_time"], run["check_time"]
        rate = run["crawl_requests"] / crawl_time
        ratios.append(rate / wrk_rate)
        rates.append(rate)
        wrk_rates.append(wrk_rate)
        check_rate = run["check_requests"] / check_time
        check_ratios.append(check_rate / wrk_first)
        check_rates.append(check_rate)
        wrk_first_rates.append(wrk_first)
        rss.append(run["rss_mb"])
        requests = run["site_requests"] + run["external_requests"]
        run_rate = requests / run["total"]
        run_ratios.append(run_rate / wrk_rate)
        run_rates.append(run_rate)
        print(f"round {r}: wrk {wrk_rate:.0f} GET/s, {wrk_first:.0f} first-byte GET/s | crawl phase "
              f"{crawl_time:.2f} s, {run['crawl_requests']} requests, {rate:.0f} pages/s = "
              f"{100 * rate / wrk_rate:.1f}% of wrk | link check {check_time:.2f} s, "
              f"{run['check_requests']} requests, {check_rate:.0f}/s = "
              f"{100 * check_rate / wrk_first:.1f}% of wrk's first-byte GETs | whole run "
              f"{run['total']:.2f} s, {requests} requests, {run_rate:.0f} requests/s = "
              f"{100 * run_rate / wrk_rate:.1f}% of wrk, exit {run['status']}, "
              f"peak RSS {run['rss_mb']:.1f} MB")
        last = run
    print(f"median: wrk {statistics.median(wrk_rates):.0f} GET/s, crawl "
          f"{statistics.median(rates):.0f} pages/s, ratio {100 * statistics.median(ratios):.1f}%; "
          f"link check {statistics.median(check_rates):.0f}/s, ratio "
          f"{100 * statistics.median(check_ratios):.1f}% of {statistics.median(wrk_first_rates):.0f} "
          f"first-byte GET/s; whole run {statistics.median(run_rates):.0f} requests/s, ratio "
          f"{100 * statistics.median(run_ratios):.1f}%; peak RSS max {max(rss):.1f} MB")
    methods = ", ".join(f"{k} {v}" for k, v in sorted(last["methods"].items()))
    protocols = ", ".join(f"{k} {v}" for k, v in sorted(last["protocols"].items()))
    print(f"last round: nginx saw {last['site_requests']} requests on the site ({methods}; "
          f"{protocols}) and "
          f"{last['external_requests']} on the external host; report {last['report']} bytes")
    print("last round's stderr:\n  " + last["stderr"].replace("\n", "\n  "))


if __name__ == "__main__":
    main()
