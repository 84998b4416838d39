/*
 * Builds a synthetic web site from arithmetic on page numbers and works out what a full crawl of
 * it must count. A page's links are regenerated on demand from a generator seeded by its number,
 * so no page is stored and repeated calls agree. The expected counts come from a breadth-first
 * walk over those same links, which means a change to the link drawing moves the site and the
 * expectation together. Page numbers become text in a separate step that the walk does not need.
 */
#include "scale_site.h"

#include <algorithm>
#include <charconv>

namespace sitegauge::bench {
namespace {

// splitmix64: a fast generator whose whole state is one word, so each page's
// links follow from its number alone.
struct Rng {
  std::uint64_t State;
  std::uint64_t Next() {
    std::uint64_t z = (State += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // The remainder needs n above zero; Make keeps the page count and both pools at one or more.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
};

void AppendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  // The largest 64-bit value has 20 digits, so the buffer always suffices and ec needs no test.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Bits over the URLs a crawl can meet: pages, then broken targets, then
// external targets.
class Bits {
 public:
  explicit Bits(std::uint64_t n) : words_((n + 63) / 64, 0) {}
  // Returns true only when the bit was clear before, so one call both marks an item and tells a
  // first sighting from a repeat.
  bool Set(std::uint64_t i) {
    std::uint64_t& w = words_[i / 64];
    const std::uint64_t bit = 1ULL << (i % 64);
    const bool was = (w & bit) != 0;
    w |= bit;
    return !was;
  }
  [[nodiscard]] bool Get(std::uint64_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace

// The minimums keep tiny sites usable: page 0 exists, no pool is empty, and two external targets
// give one even and one odd index. For 1000 pages the pools are 20 broken and 10 external targets,
// with 5 orphans.
Site Site::Make(std::uint64_t pages, std::uint64_t pageBytes) {
  Site s;
  s.Pages = std::max<std::uint64_t>(pages, 1);
  s.MissingPool = std::max<std::uint64_t>(1, s.Pages / 50);
  s.ExternalPool = std::max<std::uint64_t>(2, s.Pages / 100);
  s.Orphans = std::max<std::uint64_t>(1, s.Pages / 200);
  s.PageBytes = pageBytes;
  return s;
}

std::uint64_t Site::ListedPages() const {
  // Of every 97 consecutive pages, one (I % 97 == 5) is left out.
  const std::uint64_t full = Pages / 97;
  const std::uint64_t rest = Pages % 97;
  // The partial block loses a page only if it extends past remainder 5. For 100 pages, full is 1
  // and rest is 3, giving 96 + 3 = 99.
  return full * 96 + (rest > 5 ? rest - 1 : rest);
}

std::uint64_t Site::SitemapFiles() const {
  // Rounds up, so a partly filled last list still counts: 20001 entries need 2 files.
  return (SitemapEntries() + kPerSitemap - 1) / kPerSitemap;
}

void LinksOf(const Site& site, std::uint64_t page, std::vector<Href>& out) {
  out.clear();
  // Multiplying by an odd constant modulo 2^64 keeps the seeds of different pages different.
  Rng rng{page * 0x2545f4914f6cdd1dULL + 20261220};
  const std::uint64_t n = site.Pages;
  for (const std::uint64_t child : {2 * page + 1, 2 * page + 2}) {
    if (child < n) out.push_back({HrefKind::kPage, child});
  }
  if (page + 1 < n) {
    // A bare file name resolves only within one directory. Page 998 can link to 999 that way, but
    // 999 to 1000 crosses from /s/0/ to /s/1/, and page 0 lives at "/" rather than under /s/.
    const bool sameDir = page > 0 && (page + 1) / 1000 == page / 1000;
    out.push_back({sameDir ? HrefKind::kPageRelative : HrefKind::kPage, page + 1});
  }
  out.push_back({HrefKind::kPage, 0});
  // The total includes the fixed links, at most four, so the loop below always has links to draw.
  const std::size_t total = 30 + static_cast<std::size_t>(rng.Below(13));
  while (out.size() < total) {
    // Out of 1000 draws about 30 are broken, 30 external, 20 fragments, 10 mailto and 910 plain
    // pages. Targets may repeat, even within one page.
    const std::uint64_t r = rng.Below(1000);
    if (r < 30) {
      out.push_back({HrefKind::kMissing, rng.Below(site.MissingPool)});
    } else if (r < 60) {
      out.push_back({HrefKind::kExternal, rng.Below(site.ExternalPool)});
    } else if (r < 80) {
      out.push_back({HrefKind::kPageFragment, rng.Below(n)});
    } else if (r < 90) {
      out.push_back({HrefKind::kMailto, 0});
    } else {
      out.push_back({HrefKind::kPage, rng.Below(n)});
    }
  }
  // Document order mixes the fixed links in among the drawn ones.
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[rng.Below(i)]);
}

std::string PagePath(std::uint64_t page) {
  if (page == 0) return "/";
  std::string out = "/s/";
  AppendNumber(out, page / 1000);
  out.push_back('/');
  AppendNumber(out, page);
  out.append(".html");
  return out;
}

void AppendHref(std::string& out, const Href& h, int externalPort) {
  switch (h.Kind) {
    case HrefKind::kPage:
      out.append(PagePath(h.Index));
      return;
    case HrefKind::kPageRelative:
      AppendNumber(out, h.Index);
      out.append(".html");
      return;
    case HrefKind::kPageFragment:
      out.append(PagePath(h.Index)).append("#section");
      return;
    case HrefKind::kMissing:
      out.append("/missing/");
      AppendNumber(out, h.Index);
      out.append(".html");
      return;
    case HrefKind::kExternal:
      out.append("http://127.0.0.1:");
      AppendNumber(out, static_cast<std::uint64_t>(externalPort));
      out.append("/ext/");
      AppendNumber(out, h.Index);
      out.append(".html");
      return;
    case HrefKind::kMailto:
      out.append("mailto:webmaster@example.invalid");
      return;
  }
}

Expected Expect(const Site& site) {
  const std::uint64_t n = site.Pages;
  const std::uint64_t missingBase = n;
  const std::uint64_t externalBase = n + site.MissingPool;
  // Pages, broken targets and external targets take adjacent ranges, so one bit set covers them
  // all. With 1000 pages, broken target 3 is 1003 and external target 3 is 1023.
  const std::uint64_t codes = externalBase + site.ExternalPool;
  // The URL a normalised href names, as a number below `codes`; none for mailto.
  const auto code = [&](const Href& h) -> std::int64_t {
    switch (h.Kind) {
      case HrefKind::kPage:
      case HrefKind::kPageRelative:
      case HrefKind::kPageFragment:
        return static_cast<std::int64_t>(h.Index);
      case HrefKind::kMissing:
        return static_cast<std::int64_t>(missingBase + h.Index);
      case HrefKind::kExternal:
        return static_cast<std::int64_t>(externalBase + h.Index);
      case HrefKind::kMailto:
        return -1;
    }
    return -1;
  };

  Expected e;
  Bits linked(codes);
  Bits reached(n);
  // Page numbers are held in 32 bits here, which limits the walk to sites of at most 2^32 pages.
  std::vector<std::uint32_t> frontier{0};
  std::vector<std::uint32_t> next;
  // The start page is marked reached but not linked: it must not be queued again, yet its first
  // incoming link still has to count as a link source key.
  reached.Set(0);
  std::vector<Href> hrefs;
  std::vector<std::uint64_t> distinct;
  std::uint64_t reachedPages = 1;
  std::uint64_t unlisted = 0;
  for (std::uint64_t depth = 0; !frontier.empty(); ++depth) {
    // The loop ends on an empty frontier, so the last value stored is the depth of the deepest
    // level that had pages.
    e.Height = depth;
    next.clear();
    for (const std::uint32_t page : frontier) {
      if (!Site::Listed(page)) ++unlisted;
      LinksOf(site, page, hrefs);
      distinct.clear();
      for (const Href& h : hrefs) {
        const std::int64_t c = code(h);
        if (c >= 0) distinct.push_back(static_cast<std::uint64_t>(c));
      }
      std::ranges::sort(distinct);
      // Several hrefs can name one URL, such as a page with and without its fragment, and a source
      // counts once per target.
      distinct.erase(std::ranges::unique(distinct).begin(), distinct.end());
      if (!distinct.empty()) ++e.PageOutlinkKeys;
      e.PageOutlinkEntries += distinct.size();
      for (const std::uint64_t c : distinct) {
        if (!linked.Set(c)) continue;
        ++e.LinkSourceKeys;
        if (c < n && reached.Set(c)) {
          next.push_back(static_cast<std::uint32_t>(c));
          ++reachedPages;
        }
      }
    }
    frontier.swap(next);
  }
  // Both totals count the same distinct pairs of source and target, grouped once by source and
  // once by target.
  e.LinkSourceEntries = e.PageOutlinkEntries;

  std::uint64_t missing = 0;
  for (std::uint64_t k = 0; k < site.MissingPool; ++k) missing += linked.Get(missingBase + k);
  std::uint64_t externalOK = 0;
  std::uint64_t external404 = 0;
  for (std::uint64_t k = 0; k < site.ExternalPool; ++k) {
    if (!linked.Get(externalBase + k)) continue;
    (k % 2 == 0 ? externalOK : external404) += 1;
  }

  // Broken targets share the site's host, so they are crawled and counted here; external ones only
  // get a status.
  e.CrawledUrls = reachedPages + missing;
  e.SitemapUrls = site.SitemapEntries();
  e.LinkStatuses = e.CrawledUrls + externalOK + external404;
  e.StatusOK = reachedPages + externalOK;
  e.Status200 = e.StatusOK;
  e.Status404 = missing + external404;
  // Broken targets are never sitemap entries, so each one linked adds to the crawled pages that
  // the sitemap leaves out.
  e.MissingInSitemap = unlisted + missing;
  std::uint64_t listedUnreached = 0;
  for (std::uint64_t i = 0; i < n; ++i) listedUnreached += Site::Listed(i) && !reached.Get(i);
  e.InSitemapNotCrawled = site.Orphans + listedUnreached;
  return e;
}

}  // namespace sitegauge::bench
