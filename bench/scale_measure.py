#!/usr/bin/env python3
"""The measuring half of scale_bench.sh.

Usage: scale_measure.py SCALE_SITE SIZES ROUNDS FORMS DEPTH SLOW NAME=BIN [NAME=BIN ...]

SLOW is "EVERY:MS" (one page in EVERY answers MS ms late) or "-" for none.

For each size: starts scale_site's server, then per round runs every binary
once per output form, taking turns so that all see the same load. Each run:
wall time, the crawl phase's time (from the start to its "Fetching sitemap..."
line on standard error), the sitemap phase's time (from that line to the link
check's "Checking N links..." line, stamped as they arrive), requests per second (counted by the server), peak RSS (from
/usr/bin/time), bytes per URL (peak RSS over the URLs the report holds), and
whether every count in the report equals what the site's generator predicts.
The JSON document is piped straight into the checker, which reads it as a
stream; the form "json-null" sends it to /dev/null instead, unread, for the
run's own pace. Prints one line per run, then the medians.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Server:
    def __init__(self, tool, pages, slow):
        args = [tool, "serve", str(pages)]
        if slow != "-":
            every, ms = slow.split(":")
            args += ["12000", "4", every, ms]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        words = self.proc.stdout.readline().split()
        self.origin = words[1]

    def stats(self):
        self.proc.stdin.write("stats\n")
        self.proc.stdin.flush()
        w = self.proc.stdout.readline().split()
        return int(w[2]) + int(w[4]), float(w[8])

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def expected_urls(tool, pages):
    out = subprocess.run([tool, "expect", str(pages)], capture_output=True, text=True,
                         check=True).stdout
    counts = dict(line.split() for line in out.splitlines())
    return int(counts["linkStatuses"]) + int(counts["inSitemapNotCrawled"]), counts


class PhaseClock:
    """Copies a run's standard error to a file, stamping the lines that begin
    and end the sitemap phase as they arrive."""

    def __init__(self, stream, path):
        self.marks = {"start": time.monotonic()}
        self.thread = threading.Thread(target=self._read, args=(stream, path))
        self.thread.start()

    def _read(self, stream, path):
        with open(path, "wb") as out:
            for line in stream:
                now = time.monotonic()
                out.write(line)
                if line.startswith(b"Fetching sitemap"):
                    self.marks.setdefault("sitemap", now)
                elif line.startswith(b"Checking "):
                    self.marks.setdefault("check", now)

    def sitemap_seconds(self):
        self.thread.join()
        if "sitemap" not in self.marks or "check" not in self.marks:
            return float("nan")
        return self.marks["check"] - self.marks["sitemap"]

    def crawl_seconds(self):
        self.thread.join()
        if "sitemap" not in self.marks:
            return float("nan")
        return self.marks["sitemap"] - self.marks["start"]


def run_once(tool, server, pages, binary, form, depth, tmp):
    args = ["/usr/bin/time", "-f", "%e %M", "-o", f"{tmp}/time.txt", binary,
            "-target", server.origin, "-concurrency", "10", "-max-depth", str(depth), "-quiet"]
    if form.startswith("json"):
        args += ["-output", "json"]
    before, cpu_before = server.stats()
    start = time.monotonic()
    if form == "json":
        run = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        clock = PhaseClock(run.stderr, f"{tmp}/stderr.txt")
        check = subprocess.run([tool, "check", str(pages), "json"], stdin=run.stdout,
                               capture_output=True, text=True)
        run.stdout.close()
        status = run.wait()
    elif form == "json-null":
        with open(os.devnull, "wb") as out:
            run = subprocess.Popen(args, stdout=out, stderr=subprocess.PIPE)
            clock = PhaseClock(run.stderr, f"{tmp}/stderr.txt")
            status = run.wait()
        check = subprocess.CompletedProcess(args, 0, stdout="not read")
    else:
        with open(f"{tmp}/report.txt", "wb") as out:
            run = subprocess.Popen(args, stdout=out, stderr=subprocess.PIPE)
            clock = PhaseClock(run.stderr, f"{tmp}/stderr.txt")
            status = run.wait()
        with open(f"{tmp}/report.txt", "rb") as report:
            check = subprocess.run([tool, "check", str(pages), "text"], stdin=report,
                                   capture_output=True, text=True)
    sitemap = clock.sitemap_seconds()
    crawl = clock.crawl_seconds()
    wall = time.monotonic() - start
    after, cpu_after = server.stats()
    with open(f"{tmp}/time.txt") as f:
        elapsed, rss_kb = f.read().split()[-2:]
    return dict(status=status, wall=float(elapsed), crawl=crawl, sitemap=sitemap, requests=after - before,
                server_cpu=(cpu_after - cpu_before) / max(wall, 1e-9),
                rss=int(rss_kb) * 1024, counts=check.stdout.strip(),
                counts_ok=check.returncode == 0)


def main():
    if len(sys.argv) < 8:
        sys.exit(__doc__)
    tool, sizes, rounds, forms, depth, slow = sys.argv[1:7]
    binaries = [b.split("=", 1) for b in sys.argv[7:]]
    sizes = [int(s) for s in sizes.split()]
    forms = forms.split()
    rounds = int(rounds)
    print(f"load average at start: {load()}; {os.cpu_count()} CPUs")
    print("binaries: " + ", ".join(f"{n} = {b}" for n, b in binaries))
    results = {}
    with tempfile.TemporaryDirectory(prefix="scale-bench.") as tmp:
        for pages in sizes:
            urls, counts = expected_urls(tool, pages)
            print(f"\n{pages} pages: {urls} URLs in the report "
                  f"({counts['linkStatuses']} crawled or checked, "
                  f"{counts['inSitemapNotCrawled']} only in the sitemap), "
                  f"{counts['pageOutlinkEntries']} link entries, site height "
                  f"{counts['height']} links; -concurrency 10 -max-depth {depth}"
                  + ("" if slow == "-" else
                     f"; one page in {slow.split(':')[0]} answers {slow.split(':')[1]} ms late"))
            print(f"{'round':>5} {'binary':>8} {'form':>4} {'wall s':>8} {'crawl s':>7} {'map s':>7} "
                  f"{'req/s':>8} {'RSS MB':>8} {'B/URL':>6} {'srv cpu':>7}  counts")
            server = Server(tool, pages, slow)
            try:
                for r in range(1, rounds + 1):
                    for name, binary in binaries:
                        for form in forms:
                            m = run_once(tool, server, pages, binary, form, depth, tmp)
                            results.setdefault((pages, name, form), []).append(m)
                            bad = "" if m["status"] == 0 else f" (exit {m['status']})"
                            print(f"{r:>5} {name:>8} {form:>4} {m['wall']:>8.2f} "
                                  f"{m['crawl']:>7.2f} {m['sitemap']:>7.2f} "
                                  f"{m['requests'] / m['wall']:>8.0f} {m['rss'] / 1e6:>8.1f} "
                                  f"{m['rss'] / urls:>6.0f} {m['server_cpu']:>7.2f}  "
                                  f"{m['counts'].splitlines()[0] if m['counts'] else '?'}{bad}",
                                  flush=True)
                            if not m["counts_ok"]:
                                print("        " + m["counts"].replace("\n", "\n        "))
            finally:
                server.stop()
            print(f"load average now: {load()}")

    print("\nmedians (crawl s, map s: the crawl and sitemap phases; srv cpu: the server's CPU "
          "time over the wall time, in cores)")
    print(f"{'pages':>9} {'binary':>8} {'form':>4} {'wall s':>8} {'crawl s':>7} {'map s':>7} "
          f"{'req/s':>8} "
          f"{'RSS MB':>8} "
          f"{'B/URL':>6}  counts right")
    for pages in sizes:
        urls, _ = expected_urls(tool, pages)
        for name, _ in binaries:
            for form in forms:
                ms = results[(pages, name, form)]
                wall = statistics.median(m["wall"] for m in ms)
                sitemap = statistics.median(m["sitemap"] for m in ms)
                crawl = statistics.median(m["crawl"] for m in ms)
                rate = statistics.median(m["requests"] / m["wall"] for m in ms)
                rss = statistics.median(m["rss"] for m in ms)
                right = sum(m["counts_ok"] for m in ms)
                verdict = "not read" if form == "json-null" else f"{right} of {len(ms)}"
                print(f"{pages:>9} {name:>8} {form:>4} {wall:>8.2f} {crawl:>7.2f} {sitemap:>7.2f} "
                      f"{rate:>8.0f} "
                      f"{rss / 1e6:>8.1f} {rss / urls:>6.0f}  {verdict}")
    if "text" in forms and len(forms) > 1:
        print("\nwall time of each form over the text form's, per binary (medians)")
        for pages in sizes:
            for name, _ in binaries:
                text = statistics.median(m["wall"] for m in results[(pages, name, "text")])
                others = [f"{form} {statistics.median(m['wall'] for m in results[(pages, name, form)]) / text:.2f}"
                          for form in forms if form != "text"]
                print(f"{pages:>9} {name:>8}: " + ", ".join(others))
    if len(binaries) > 1:
        ref = binaries[0][0]
        print(f"\nratios against {ref} (medians)")
        for pages in sizes:
            for name, _ in binaries[1:]:
                for form in forms:
                    a = results[(pages, ref, form)]
                    b = results[(pages, name, form)]
                    med = lambda ms, k: statistics.median(m[k] for m in ms)
                    print(f"{pages:>9} {name}/{ref} {form:>4}: wall "
                          f"{med(b, 'wall') / med(a, 'wall'):.2f}, crawl phase "
                          f"{med(b, 'crawl') / med(a, 'crawl'):.2f}, sitemap phase "
                          f"{med(b, 'sitemap') / med(a, 'sitemap'):.2f}, peak RSS "
                          f"{med(b, 'rss') / med(a, 'rss'):.2f}")


if __name__ == "__main__":
    main()
