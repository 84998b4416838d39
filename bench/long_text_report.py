#!/usr/bin/python3
"""Writes a small sitegauge JSON report with one very long text in one place,
for measuring what sitegauge-report holds of a text it reads.

usage: bench/long_text_report.py PLACE MEGABYTES > report.json
PLACE is where the long text stands:
  error        the error of a link that got no response (kept, shown whole)
  crawl-error  the message of a crawl error (kept, shown as its cause)
  crawled      a crawled URL, also a page that links to a broken link
  link-ok      a link URL that answered 200, in pageOutlinks too
  link-broken  a link URL that answered 404, in pageOutlinks and linkSources
"""
import json
import sys

SITE = "https://site.example/"
CHUNK = 1 << 20


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    place, megabytes = sys.argv[1], int(sys.argv[2])
    out = sys.stdout
    long_marker = "\x00LONG\x00"

    def write(text):
        # Each marker stands for the long text, written in pieces.
        parts = text.split(json.dumps(long_marker)[1:-1])
        out.write(parts[0])
        for part in parts[1:]:
            for _ in range(megabytes):
                out.write("a" * CHUNK)
            out.write(part)

    pages = [SITE + "p%03d" % i for i in range(200)]
    long_page = SITE + long_marker
    crawled = sorted(pages + ([long_page] if place == "crawled" else []))
    statuses = []
    outlinks = {}
    sources = {}
    for i, page in enumerate(pages):
        links = [pages[(i + 1) % len(pages)], SITE + "gone%d" % (i % 5)]
        outlinks[page] = links
    for page in pages:
        statuses.append({"url": page, "statusCode": 200, "ok": True})
    for k in range(5):
        url = SITE + "gone%d" % k
        statuses.append({"url": url, "statusCode": 404, "ok": False})
        sources[url] = [p for i, p in enumerate(pages) if i % 5 == k]
    lookup = "Get \"https://other.example/x\": dial tcp: lookup other.example: no such host"
    error = lookup
    if place == "error":
        error = "Get \"https://other.example/" + long_marker + "\": dial tcp: lookup other.example: no such host"
    statuses.append({"url": "https://other.example/x", "statusCode": 0, "ok": False, "error": error})
    sources["https://other.example/x"] = pages[:3]
    outlinks[pages[0]].append("https://other.example/x")
    crawl_errors = {SITE + "broken-page": "Get \"" + SITE + "broken-page\": EOF"}
    if place == "crawl-error":
        crawl_errors[SITE + "broken-page"] = "Get \"" + SITE + long_marker + "\": EOF"
    if place == "crawled":
        outlinks[long_page] = [SITE + "gone0"]
        sources[SITE + "gone0"].append(long_page)
    if place in ("link-ok", "link-broken"):
        link = SITE + "x/" + long_marker
        broken = place == "link-broken"
        statuses.append({"url": link, "statusCode": 404 if broken else 200, "ok": not broken})
        outlinks[pages[1]].append(link)
        if broken:
            sources[link] = [pages[1]]
    report = {
        "target": SITE,
        "crawledUrls": crawled,
        "sitemapUrls": pages,
        "crawlErrors": crawl_errors,
        "linkStatuses": sorted(statuses, key=lambda s: s["url"]),
        "pageOutlinks": dict(sorted(outlinks.items())),
        "linkSources": dict(sorted(sources.items())),
    }
    write(json.dumps(report, indent=2) + "\n")


if __name__ == "__main__":
    main()
