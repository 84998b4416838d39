#include "viewer/text.h"

#include <string>
#include <string_view>

#include "common/strings.h"
#include "viewer/changes_text.h"
#include "viewer/escape.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {
namespace {

class Painter {
 public:
  explicit Painter(bool colour) : colour_(colour) {}

  // Appends text between the escape sequence `on` and a reset.
  void Paint(std::string& out, std::string_view on, std::string_view text) const {
    if (colour_) out += on;
    out += text;
    if (colour_) out += "\x1b[0m";
  }
  void Safe(std::string& out, std::string_view on, std::string_view text) const {
    if (colour_) out += on;
    AppendTerminalText(&out, text);
    if (colour_) out += "\x1b[0m";
  }

 private:
  bool colour_;
};

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kPlain = "";

// Where continuation lines start under a broken link's URL.
constexpr std::string_view kIndent = "       ";

// The pages shown under a broken link; the rest are counted.
constexpr std::size_t kShownSources = 5;

std::string_view statusColour(std::int64_t status) {
  switch (ClassOf(status)) {
    case StatusClass::kClientError:
      return kYellow;
    case StatusClass::kServerError:
      return kRed;
    default:
      return kMagenta;
  }
}

void heading(std::string& out, const Painter& paint, std::string_view title, std::size_t count) {
  out += "\n";
  paint.Paint(out, kBold,
              Format("%.*s (%zu)", static_cast<int>(title.size()), title.data(), count));
  out += "\n";
}

// A list, and when it holds fewer entries than the report's figure for it,
// where the others went.
void urlList(Sink& sink, const Painter& paint, std::string_view title,
             const std::vector<std::string_view>& urls, std::size_t figure, std::size_t paired,
             std::size_t errors) {
  if (urls.empty()) return;
  std::string& out = sink.Buffer();
  heading(out, paint, title, urls.size());
  if (urls.size() != figure) {
    std::string why = Format("  (of the report's %zu:", figure);
    if (paired > 0)
      why += Format(" %zu written two ways, listed under One page written two ways;", paired);
    if (errors > 0) why += Format(" %zu answered with an error, listed under Error pages;", errors);
    why.back() = ')';
    paint.Paint(out, kDim, why);
    out += "\n";
  }
  for (const std::string_view url : urls) {
    out += "  ";
    paint.Safe(out, kPlain, url);
    out += "\n";
    sink.Drain();
  }
}

}  // namespace

void WriteText(const AuditView& view, Sink& sink) {
  if (view.Changed != nullptr) {
    WriteTextChanges(view, *view.Changed, view.Colour, sink);
    return;
  }
  const Findings& f = view.F;
  const Differences& d = view.D;
  const Triage& t = view.T;
  const Painter paint(view.Colour);
  std::string& out = sink.Buffer();
  out += "Target: ";
  paint.Safe(out, kBold, f.Target);
  out += "\n\n";
  out += Format("Crawled URLs: %llu\n", static_cast<unsigned long long>(f.CrawledCount));
  out += Format("Sitemap URLs: %llu\n", static_cast<unsigned long long>(f.SitemapCount));
  out += Format("Links checked: %llu\n", static_cast<unsigned long long>(f.CheckedCount));
  out += Format("Broken links: %zu\n", f.Broken.size());
  out += Format("Crawl errors: %zu\n", f.CrawlErrors.size());
  out += Format("Missing in sitemap: %zu\n", f.MissingInSitemap.size());
  out += Format("In sitemap not crawled: %zu\n", f.InSitemapNotCrawled.size());
  if (!d.Pairs.empty()) out += Format("One page written two ways: %zu\n", d.Pairs.size());

  if (!f.Broken.empty()) heading(out, paint, "Broken links", f.Broken.size());
  for (const BrokenLink& link : f.Broken) {
    out += "  ";
    paint.Paint(out, statusColour(link.StatusCode),
                link.StatusCode == 0 ? std::string("---")
                                     : Format("%3lld", static_cast<long long>(link.StatusCode)));
    out += "  ";
    paint.Safe(out, kPlain, link.URL);
    out += "\n";
    if (link.StatusCode == 0 || !link.Error.empty()) {
      out += kIndent;
      if (link.StatusCode == 0)
        paint.Paint(out, kDim, link.Error.empty() ? "no response" : "no response: ");
      AppendTerminalText(&out, link.Error);
      out += "\n";
    }
    const std::size_t shown = std::min(kShownSources, link.Sources.size());
    for (std::size_t i = 0; i < shown; ++i) {
      out += kIndent;
      paint.Paint(out, kDim, i == 0 ? "linked from " : "            ");
      AppendTerminalText(&out, f.Pages[link.Sources[i]]);
      out += "\n";
    }
    if (shown < link.Sources.size()) {
      const std::size_t rest = link.Sources.size() - shown;
      out += kIndent;
      paint.Paint(out, kDim,
                  Format("            and %zu more %s", rest, rest == 1 ? "page" : "pages"));
      out += "\n";
    }
    sink.Drain();
  }

  if (!f.CrawlErrors.empty()) heading(out, paint, "Crawl errors", f.CrawlErrors.size());
  for (const CrawlFailure& e : f.CrawlErrors) {
    out += "  ";
    AppendTerminalText(&out, e.URL);
    out += "\n";
    out += kIndent;
    paint.Safe(out, kDim, e.Message);
    out += "\n";
    sink.Drain();
  }

  std::size_t pairedCrawled = 0, pairedSitemap = 0;
  for (const SamePage& p : d.Pairs) {
    pairedCrawled += p.Crawled.size();
    pairedSitemap += p.Sitemap.size();
  }
  urlList(sink, paint, "Missing in sitemap", t.MissingInSitemap, f.MissingInSitemap.size(),
          pairedCrawled, t.MissingErrors.size());
  urlList(sink, paint, "In sitemap not crawled", t.InSitemapNotCrawled,
          f.InSitemapNotCrawled.size(), pairedSitemap, t.NotCrawledErrors.size());
  const std::size_t errorPages = t.MissingErrors.size() + t.NotCrawledErrors.size();
  if (errorPages > 0) heading(out, paint, "Error pages", errorPages);
  for (const bool crawled : {true, false}) {
    for (const std::uint32_t i : crawled ? t.MissingErrors : t.NotCrawledErrors) {
      const BrokenLink& link = f.Broken[i];
      out += "  ";
      paint.Paint(out, statusColour(link.StatusCode),
                  Format("%3lld", static_cast<long long>(link.StatusCode)));
      out += "  ";
      paint.Safe(out, kPlain, link.URL);
      out += "\n";
      out += kIndent;
      paint.Paint(out, kDim,
                  crawled ? "crawled, not in the sitemap" : "in the sitemap, not crawled");
      out += "\n";
      sink.Drain();
    }
  }

  if (!d.Pairs.empty()) heading(out, paint, "One page written two ways", d.Pairs.size());
  for (const SamePage& page : d.Pairs) {
    for (const std::string_view url : page.Crawled) {
      out += "  crawled  ";
      AppendTerminalText(&out, url);
      out += "\n";
    }
    for (const std::string_view url : page.Sitemap) {
      out += "  sitemap  ";
      AppendTerminalText(&out, url);
      out += "\n";
    }
    out += "           ";
    paint.Paint(out, kDim, page.How);
    out += "\n";
    sink.Drain();
  }
}

}  // namespace sitegauge::viewer
