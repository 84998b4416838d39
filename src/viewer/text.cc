/*
 * Writes an audit as terminal text, from the summary down to the single entries: target and
 * figures, what to fix first, failing links, crawl errors, sitemap lists, error pages and pages
 * written two ways. Everything is appended to the one buffer of the Sink, partly through a
 * reference to it and partly through functions that take the sink, so the order of the calls is
 * the order of the output. URLs and messages from the report go through AppendTerminalText, while
 * captions are appended as they are. The long lists call Drain after each entry to keep the buffer
 * small. When the view holds changes against a baseline, WriteTextChanges writes the whole output
 * instead.
 */
#include "viewer/text.h"

#include <string>
#include <string_view>

#include "common/strings.h"
#include "viewer/changes_text.h"
#include "viewer/escape.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {
namespace {

// Carries the choice of colour, so that callers need not test it: without colour both the opening
// sequence and the reset are left out. Paint appends its text unchanged and is meant for the
// program's own words; text from the report belongs in Safe.
class Painter {
 public:
  explicit Painter(bool colour) : colour_(colour) {}

  // Appends text between the escape sequence `on` and a reset.
  void Paint(std::string& out, std::string_view on, std::string_view text) const {
    if (colour_) out += on;
    out += text;
    if (colour_) out += "\x1b[0m";
  }
  // The escape sequences go straight into the buffer, around the call and not through it, because
  // AppendTerminalText treats what it gets as report text.
  void Safe(Sink& sink, std::string_view on, std::string_view text) const {
    if (colour_) sink.Buffer() += on;
    AppendTerminalText(sink, text);
    if (colour_) sink.Buffer() += "\x1b[0m";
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

// A 404 is yellow and a 503 red; the default takes all the rest, including status 0, where nothing
// answered.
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

// A link's status, coloured by its class, in the column that leads each
// row of links; "---" where nothing answered.
void statusCell(std::string& out, const Painter& paint, std::int64_t status) {
  // Two spaces, three columns and two spaces make seven, the width of kIndent, so the lines under
  // a link start below its URL.
  out += "  ";
  paint.Paint(out, statusColour(status),
              status == 0 ? std::string("---") : Format("%3lld", static_cast<long long>(status)));
  out += "  ";
}

// The title is a view and need not end in a null byte, so it is printed with its length as the
// precision.
void heading(std::string& out, const Painter& paint, std::string_view title, std::size_t count) {
  out += "\n";
  paint.Paint(out, kBold,
              Format("%.*s (%zu)", static_cast<int>(title.size()), title.data(), count));
  out += "\n";
}

// A list, and when it holds fewer entries than the report's figure for it,
// where the others went.
void urlList(Sink& sink, const Painter& paint, std::string_view target, std::string_view title,
             const std::vector<std::string_view>& urls, std::size_t figure, std::size_t paired,
             std::size_t errors) {
  // An empty list gets no heading, even when the report's figure is not zero; the line written by
  // figure in the summary then tells where the entries went.
  if (urls.empty()) return;
  std::string& out = sink.Buffer();
  heading(out, paint, title, urls.size());
  if (urls.size() != figure) {
    std::string why = Format("  (of the report's %zu:", figure);
    if (paired > 0)
      why += Format(" %zu written two ways, listed under One page written two ways;", paired);
    if (errors > 0) why += Format(" %zu answered with an error, listed under Error pages;", errors);
    // Turns the last semicolon into the closing bracket. If neither reason was added, it is the
    // colon after the figure that is replaced, and the bracket still closes.
    why.back() = ')';
    paint.Paint(out, kDim, why);
    out += "\n";
  }
  for (const std::string_view url : urls) {
    out += "  ";
    paint.Safe(sink, kPlain, SitePath(target, url));
    out += "\n";
    sink.Drain();
  }
}

// A figure of the report, and when some of its entries stand in another
// list, how many remain and where the others went.
void figure(std::string& out, std::string_view name, std::size_t figure, std::size_t remain,
            std::size_t paired, std::size_t errors) {
  // The number after the name is what remains, not the report's own. With a figure of 10, 7
  // remaining, 2 paired and 1 error, the line ends in: 7 (of the report's 10: 2 written two ways,
  // 1 answered with an error).
  out += Format("%.*s: %zu", static_cast<int>(name.size()), name.data(), remain);
  if (remain != figure) {
    std::string why = Format(" (of the report's %zu:", figure);
    if (paired > 0) why += Format(" %zu written two ways,", paired);
    if (errors > 0) why += Format(" %zu answered with an error,", errors);
    why.back() = ')';
    out += why;
  }
  out += "\n";
}

// The links of class broken, and where the rest of the failing links went.
void brokenFigure(std::string& out, const Findings& f, const Triage& t) {
  out += Format("Broken links: %llu",
                static_cast<unsigned long long>(t.Count(Trouble::kBroken, true)));
  std::string rest;
  for (const Trouble c : kTroubles) {
    const std::uint64_t n = t.Count(c, true);
    // The broken class already leads the line, and a class without links would only add a zero.
    if (c == Trouble::kBroken || n == 0) continue;
    rest +=
        Format(" %llu %s,", static_cast<unsigned long long>(n), AsciiLower(TroubleName(c)).c_str());
  }
  if (!rest.empty()) {
    // Each part starts with a space and ends with a comma, so the parts follow the colon as they
    // are and the last comma becomes the bracket. With 12 failing links of which 9 are broken, the
    // line starts with 9 and the bracket accounts for the other 3.
    rest.back() = ')';
    out += Format(" (of the report's %zu failing:", f.Broken.size()) + rest;
  }
  out += "\n";
}

void title(std::string& out, const Painter& paint, std::string_view text) {
  out += "\n";
  paint.Paint(out, kBold, text);
  out += "\n";
}

// The classes by where the links point, and the two lists of what to fix
// first, this site's before other sites'.
void fixFirst(Sink& sink, const Painter& paint, const Findings& f, const Triage& t) {
  std::string& out = sink.Buffer();
  const auto site = [&](std::string_view url) { return SitePath(f.Target, url); };
  title(out, paint, "What to fix first");
  // The widths 23, 9 and 11 must match those of the rows below; 9 and 11 are the lengths of the
  // two column titles.
  out += Format("  %-23s  %9s  %11s\n", "", "This site", "Other sites");
  for (const Trouble c : kTroubles) {
    const std::string_view name = TroubleName(c);
    // The value of the class is its index in both rows of Counts, of which 0 is this site and 1
    // the others.
    const auto k = static_cast<std::size_t>(c);
    out += Format("  %-23.*s  %9llu  %11llu\n", static_cast<int>(name.size()), name.data(),
                  static_cast<unsigned long long>(t.Counts[0][k]),
                  static_cast<unsigned long long>(t.Counts[1][k]));
  }

  title(out, paint, "Pages with the most broken links");
  std::size_t shown = 0;
  // Stops at the first page without broken links, which relies on ByPage having such pages after
  // all the others.
  for (; shown < t.ByPage.size() && shown < kFixFirst && t.ByPage[shown].BrokenCount > 0; ++shown) {
    // Ranked by the links on this site, so that is the figure; those to
    // other sites follow it.
    const PageLinks& p = t.ByPage[shown];
    out += Format("  %5u  ", p.OwnBrokenCount);
    AppendTerminalText(sink, site(f.Pages[p.Page]));
    // Both counts are unsigned, so OwnBrokenCount must be a part of BrokenCount or the difference
    // would wrap. With 5 in all and 3 on this site, the row leads with 3 and ends in: + 2 on other
    // sites.
    const std::uint32_t others = p.BrokenCount - p.OwnBrokenCount;
    if (others > 0) paint.Paint(out, kDim, Format("  + %u on other sites", others));
    out += "\n";
  }
  // When there are template links, the line points to their section, which follows directly under
  // the same condition.
  if (shown == 0) {
    paint.Paint(out, kDim,
                t.Template.empty() ? "  none: no page carries a link of class broken"
                                   : "  none but the template's below");
    out += "\n";
  }
  if (!t.Template.empty()) {
    title(out, paint, Format("On every page (template) (%zu)", t.Template.size()));
    // Template and TopTargets hold indexes into Broken, not links.
    for (const std::uint32_t i : t.Template) {
      const BrokenLink& link = f.Broken[i];
      statusCell(out, paint, link.StatusCode);
      AppendTerminalText(sink, site(link.URL));
      paint.Paint(out, kDim,
                  Format("  on %zu of %llu pages", link.Sources.size(),
                         static_cast<unsigned long long>(f.CrawledCount)));
      out += "\n";
    }
  }

  title(out, paint, "Broken links on the most pages");
  // Has no limit of its own: the length of this list is settled where TopTargets is filled.
  for (const std::uint32_t i : t.TopTargets) {
    out += Format("  %5zu  ", f.Broken[i].Sources.size());
    AppendTerminalText(sink, site(f.Broken[i].URL));
    out += "\n";
  }
  if (t.TopTargets.empty()) {
    paint.Paint(out, kDim, "  none: no link of class broken");
    out += "\n";
  }
}

}  // namespace

// Needs D and T to be worked out from this same F: Class and OnSite are read at the index of each
// broken link, and other lists hold indexes into Broken, all without a bounds check. Returns no
// error; the caller must call Finish on the sink, which hands on what is left in the buffer and
// gives the first failure.
void WriteText(const AuditView& view, Sink& sink) {
  if (view.Changed != nullptr) {
    WriteTextChanges(view, *view.Changed, view.Colour, sink);
    return;
  }
  const Findings& f = view.F;
  const Differences& d = view.D;
  const Triage& t = view.T;
  const Painter paint(view.Colour);
  const auto site = [&](std::string_view url) { return SitePath(f.Target, url); };
  std::string& out = sink.Buffer();
  out += "Target: ";
  paint.Safe(sink, kBold, f.Target);
  out += "\n";
  if (const std::string warning = NetworkWarning(t); !warning.empty()) {
    paint.Paint(out, kYellow, warning);
    out += "\n";
  }
  out += "\n";

  // URLs are counted for each side, not pairs, since one page may have several spellings on a
  // side. A pair with two crawled URLs and one from the sitemap adds 2 and 1 here, but only 1 to
  // the figure for pages written two ways.
  std::size_t pairedCrawled = 0, pairedSitemap = 0;
  for (const SamePage& p : d.Pairs) {
    pairedCrawled += p.Crawled.size();
    pairedSitemap += p.Sitemap.size();
  }
  out += Format("Crawled URLs: %llu\n", static_cast<unsigned long long>(f.CrawledCount));
  out += Format("Sitemap URLs: %llu\n", static_cast<unsigned long long>(f.SitemapCount));
  out += Format("Links checked: %llu\n", static_cast<unsigned long long>(f.CheckedCount));
  brokenFigure(out, f, t);
  out += Format("Crawl errors: %zu\n", f.CrawlErrors.size());
  figure(out, "Missing in sitemap", f.MissingInSitemap.size(), t.MissingInSitemap.size(),
         pairedCrawled, t.MissingErrors.size());
  figure(out, "In sitemap not crawled", f.InSitemapNotCrawled.size(), t.InSitemapNotCrawled.size(),
         pairedSitemap, t.NotCrawledErrors.size());
  if (!d.Pairs.empty()) out += Format("One page written two ways: %zu\n", d.Pairs.size());
  const std::size_t errorPages = t.MissingErrors.size() + t.NotCrawledErrors.size();
  if (errorPages > 0) out += Format("Error pages: %zu\n", errorPages);

  if (!f.Broken.empty()) fixFirst(sink, paint, f, t);

  for (const bool onSite : {true, false}) {
    std::size_t n = 0;
    // The heading shows the count and stands before the links, so they are counted in a pass of
    // their own; a side without links gets no heading.
    for (std::uint32_t i = 0; i < f.Broken.size(); ++i) n += t.OnSite[i] == onSite ? 1 : 0;
    if (n == 0) continue;
    heading(out, paint, onSite ? "Failing links on this site" : "Failing links on other sites", n);
    for (std::uint32_t i = 0; i < f.Broken.size(); ++i) {
      if (t.OnSite[i] != onSite) continue;
      const BrokenLink& link = f.Broken[i];
      statusCell(out, paint, link.StatusCode);
      paint.Safe(sink, kPlain, site(link.URL));
      // Only the other classes are marked; a link without a mark is of class broken.
      if (t.Class[i] != Trouble::kBroken) {
        out += "  ";
        paint.Paint(out, kDim, TroubleKey(t.Class[i]));
      }
      out += "\n";
      // Without a response the line gives the short cause; with a status, the error is shown in
      // full if there is one, and otherwise the line is left out.
      if (link.StatusCode == 0) {
        out += kIndent;
        paint.Paint(out, kDim, "no response: ");
        AppendTerminalText(sink, ShortCause(link.StatusCode, link.Error));
        out += "\n";
      } else if (!link.Error.empty()) {
        out += kIndent;
        AppendTerminalText(sink, link.Error);
        out += "\n";
      }
      // Of 8 pages 5 are listed and the last line says: and 3 more pages. A link without sources
      // gets neither.
      const std::size_t shown = std::min(kShownSources, link.Sources.size());
      for (std::size_t k = 0; k < shown; ++k) {
        out += kIndent;
        // The blanks are as wide as the words they stand for, 12 columns, so the pages line up.
        paint.Paint(out, kDim, k == 0 ? "linked from " : "            ");
        AppendTerminalText(sink, site(f.Pages[link.Sources[k]]));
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
  }

  if (!f.CrawlErrors.empty()) heading(out, paint, "Crawl errors", f.CrawlErrors.size());
  for (const CrawlFailure& e : f.CrawlErrors) {
    out += "  ";
    AppendTerminalText(sink, site(e.URL));
    out += "\n";
    out += kIndent;
    // The URL stands on the line above.
    paint.Safe(sink, kDim, CauseOf(e.Message));
    out += "\n";
    sink.Drain();
  }

  urlList(sink, paint, f.Target, "Missing in sitemap", t.MissingInSitemap,
          f.MissingInSitemap.size(), pairedCrawled, t.MissingErrors.size());
  urlList(sink, paint, f.Target, "In sitemap not crawled", t.InSitemapNotCrawled,
          f.InSitemapNotCrawled.size(), pairedSitemap, t.NotCrawledErrors.size());
  if (errorPages > 0) heading(out, paint, "Error pages", errorPages);
  for (const bool crawled : {true, false}) {
    for (const std::uint32_t i : crawled ? t.MissingErrors : t.NotCrawledErrors) {
      // Error pages are indexes into Broken too, so each of these links also stands among the
      // failing links above.
      const BrokenLink& link = f.Broken[i];
      statusCell(out, paint, link.StatusCode);
      paint.Safe(sink, kPlain, site(link.URL));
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
    // The URLs of a pair are printed whole, not through SitePath, so that the two spellings can be
    // compared.
    for (const std::string_view url : page.Crawled) {
      out += "  crawled  ";
      AppendTerminalText(sink, url);
      out += "\n";
    }
    for (const std::string_view url : page.Sitemap) {
      out += "  sitemap  ";
      AppendTerminalText(sink, url);
      out += "\n";
    }
    // Eleven blanks, the width of the labels above, put the explanation under the URLs.
    out += "           ";
    paint.Paint(out, kDim, page.How);
    out += "\n";
    sink.Drain();
  }
}

}  // namespace sitegauge::viewer
