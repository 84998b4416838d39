#!/usr/bin/env python3
"""Writes a deterministic static site for the crawl benchmark.

Usage: gensite.py PAGES OUTDIR PORT EXTERNAL_PORT [SCHEME]

OUTDIR/site      the site served on 127.0.0.1:PORT: PAGES HTML pages of 10-30 KB,
                 each with 20-40 anchors (tree and random links between pages,
                 some to missing pages, some to 127.0.0.1:EXTERNAL_PORT), a few
                 orphan pages, and /sitemap_index.xml naming gzip sitemaps
OUTDIR/external  the site served on 127.0.0.1:EXTERNAL_PORT (half the linked
                 external pages exist)
OUTDIR/paths.txt the path of every page, one a line (for wrk)

SCHEME (http or https, default http) is the scheme of every absolute URL: the
external links and the sitemaps' entries. The pages are the same for either.

Every page is reachable from / within about log2(PAGES) links, so a crawl
with a large depth limit visits them all.
"""

import gzip
import os
import random
import sys

SEED = 20261220
URLS_PER_SITEMAP = 10000

WORDS = (
    "site audit crawl link page anchor depth queue worker sitemap status header "
    "body request response origin host path query fragment index report check "
    "latency throughput memory bounded parser token element attribute value"
).split()


def page_path(i):
    return "/" if i == 0 else f"/s/{i // 1000}/{i}.html"


def page_file(root, i):
    if i == 0:
        return os.path.join(root, "index.html")
    return os.path.join(root, "s", str(i // 1000), f"{i}.html")


def filler_text(rng, size):
    words = []
    n = 0
    while n < size:
        w = rng.choice(WORDS)
        words.append(w)
        n += len(w) + 1
    return " ".join(words)


def links_for(rng, i, pages, ext_base):
    hrefs = []
    for child in (2 * i + 1, 2 * i + 2):
        if child < pages:
            hrefs.append(page_path(child))
    if i + 1 < pages:
        # Relative form: resolved against the page's own directory when it shares it.
        nxt = i + 1
        if i > 0 and nxt // 1000 == i // 1000:
            hrefs.append(f"{nxt}.html")
        else:
            hrefs.append(page_path(nxt))
    hrefs.append("/")
    total = rng.randint(20, 40)
    while len(hrefs) < total:
        r = rng.random()
        if r < 0.03:
            hrefs.append(f"/missing/{rng.randrange(max(1, pages // 50))}.html")
        elif r < 0.06:
            hrefs.append(f"{ext_base}/ext/{rng.randrange(max(2, pages // 100))}.html")
        elif r < 0.08:
            hrefs.append(page_path(rng.randrange(pages)) + "#section")
        elif r < 0.09:
            hrefs.append("mailto:webmaster@example.invalid")
        else:
            hrefs.append(page_path(rng.randrange(pages)))
    rng.shuffle(hrefs)
    return hrefs


def render(rng, title, hrefs, filler, size):
    parts = [
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        f"<title>{title}</title></head>\n<body>\n<h1>{title}</h1>\n"
    ]
    target = rng.randint(10 * 1024, 30 * 1024) if size is None else size
    chunk = max(64, target // (len(hrefs) + 1))
    for h in hrefs:
        start = rng.randrange(len(filler) - chunk)
        parts.append(f"<p>{filler[start:start + chunk]}</p>\n")
        parts.append(f"<a href=\"{h}\">{rng.choice(WORDS)}</a>\n")
    parts.append("</body></html>\n")
    return "".join(parts)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def sitemap_xml(urls):
    body = "".join(f"<url><loc>{u}</loc></url>\n" for u in urls)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
            f"{body}</urlset>\n")


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    pages, out, port, ext_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    scheme = sys.argv[5] if len(sys.argv) == 6 else "http"
    if scheme not in ("http", "https"):
        sys.exit(__doc__)
    rng = random.Random(SEED)
    filler = filler_text(rng, 64 * 1024)
    root = os.path.join(out, "site")
    base = f"{scheme}://127.0.0.1:{port}"
    ext_base = f"{scheme}://127.0.0.1:{ext_port}"

    paths = []
    for i in range(pages):
        hrefs = links_for(rng, i, pages, ext_base)
        write(page_file(root, i), render(rng, f"Page {i}", hrefs, filler, None))
        paths.append(page_path(i))

    # Orphans: listed in the sitemap, linked from nowhere.
    orphans = [f"/orphan/{k}.html" for k in range(max(1, pages // 200))]
    for k, p in enumerate(orphans):
        write(os.path.join(root, p.lstrip("/")), render(rng, f"Orphan {k}", ["/"], filler, 2048))

    listed = [base + page_path(i) for i in range(pages) if i % 97 != 5]
    listed += [base + p for p in orphans]
    children = []
    for k in range(0, len(listed), URLS_PER_SITEMAP):
        name = f"/sitemaps/sitemap-{k // URLS_PER_SITEMAP}.xml.gz"
        xml = sitemap_xml(listed[k:k + URLS_PER_SITEMAP]).encode()
        write(os.path.join(root, name.lstrip("/")), gzip.compress(xml, mtime=0))
        children.append(base + name)
    index = "".join(f"<sitemap><loc>{c}</loc></sitemap>\n" for c in children)
    write(os.path.join(root, "sitemap_index.xml"),
          '<?xml version="1.0" encoding="UTF-8"?>\n'
          '<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
          f"{index}</sitemapindex>\n")

    ext_root = os.path.join(out, "external")
    for k in range(0, max(2, pages // 100), 2):
        write(os.path.join(ext_root, "ext", f"{k}.html"), "<html><body>external</body></html>\n")
    os.makedirs(ext_root, exist_ok=True)

    write(os.path.join(out, "paths.txt"), "".join(p + "\n" for p in paths))


if __name__ == "__main__":
    main()
