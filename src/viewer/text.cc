/*
 * Writes the findings as text for a terminal: a block of counts, then a section each for broken
 * links, crawl errors, the two sitemap differences and the paired pages, with empty sections left
 * out. Everything is appended to the sink's buffer, and Drain is called between entries to keep it
 * from growing with the report. URLs and messages from the report pass through AppendTerminalText,
 * while Painter adds colour around them.
 */
#include "viewer/text.h"

#include <string>
#include <string_view>

#include "common/strings.h"
#include "viewer/escape.h"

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
  // The colour sequences are added outside AppendTerminalText, so only the given text goes through
  // it. Paint appends its text unchanged and suits wording made here.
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
// No start sequence; with colour on, the reset still follows the text.
constexpr std::string_view kPlain = "";

// Where continuation lines start under a broken link's URL.
constexpr std::string_view kIndent = "       ";

// A 404 is yellow and a 500 red; what falls in no error class, such as status 0, is magenta.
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
  // The length is passed along because a string_view need not end in a null character.
  paint.Paint(out, kBold,
              Format("%.*s (%zu)", static_cast<int>(title.size()), title.data(), count));
  out += "\n";
}

void urlList(Sink& sink, const Painter& paint, std::string_view title,
             const std::vector<std::string_view>& urls) {
  if (urls.empty()) return;
  std::string& out = sink.Buffer();
  heading(out, paint, title, urls.size());
  for (const std::string_view url : urls) {
    out += "  ";
    paint.Safe(out, kPlain, url);
    out += "\n";
    sink.Drain();
  }
}

}  // namespace

// Does not call Finish, so the caller must, or the last part stays in the buffer.
void WriteText(const Findings& f, const Differences& d, bool colour, Sink& sink) {
  const Painter paint(colour);
  // The reference stays valid across Drain, which empties the same string in place.
  std::string& out = sink.Buffer();
  out += "Target: ";
  paint.Safe(out, kBold, f.Target);
  out += "\n\n";
  out += Format("Crawled URLs: %llu\n", static_cast<unsigned long long>(f.CrawledCount));
  out += Format("Sitemap URLs: %llu\n", static_cast<unsigned long long>(f.SitemapCount));
  out += Format("Links checked: %llu\n", static_cast<unsigned long long>(f.CheckedCount));
  out += Format("Broken links: %zu\n", f.Broken.size());
  out += Format("Crawl errors: %zu\n", f.CrawlErrors.size());
  // These two counts come from f but the lists below from d, so a section's heading can show
  // another number.
  out += Format("Missing in sitemap: %zu\n", f.MissingInSitemap.size());
  out += Format("In sitemap not crawled: %zu\n", f.InSitemapNotCrawled.size());
  if (!d.Pairs.empty()) out += Format("One page written two ways: %zu\n", d.Pairs.size());

  if (!f.Broken.empty()) heading(out, paint, "Broken links", f.Broken.size());
  for (const BrokenLink& link : f.Broken) {
    out += "  ";
    // Both forms are at least three wide; with two spaces on either side, the URL starts at the
    // seven columns of kIndent.
    paint.Paint(out, statusColour(link.StatusCode),
                link.StatusCode == 0 ? std::string("---")
                                     : Format("%3lld", static_cast<long long>(link.StatusCode)));
    out += "  ";
    paint.Safe(out, kPlain, link.URL);
    out += "\n";
    // Status 0 gets this line even without an error text; other codes only when there is one.
    if (link.StatusCode == 0 || !link.Error.empty()) {
      out += kIndent;
      if (link.StatusCode == 0)
        paint.Paint(out, kDim, link.Error.empty() ? "no response" : "no response: ");
      AppendTerminalText(&out, link.Error);
      out += "\n";
    }
    for (std::size_t i = 0; i < link.Sources.size(); ++i) {
      out += kIndent;
      // The blanks are as wide as "linked from ", so the pages line up.
      paint.Paint(out, kDim, i == 0 ? "linked from " : "            ");
      AppendTerminalText(&out, f.Pages[link.Sources[i]]);
      out += "\n";
      // Drains after every 64th page, so one link with a huge source list does not fill the buffer
      // unchecked.
      if (i % 64 == 63) sink.Drain();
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

  urlList(sink, paint, "Missing in sitemap", d.MissingInSitemap);
  urlList(sink, paint, "In sitemap not crawled", d.InSitemapNotCrawled);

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
    // Eleven blanks, the width of the labels above, put the explanation under the URLs.
    out += "           ";
    paint.Paint(out, kDim, page.How);
    out += "\n";
    sink.Drain();
  }
}

}  // namespace sitegauge::viewer
