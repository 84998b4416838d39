/*
 * Writes the comparison of two reports as terminal text: a block of counts first, then one section
 * per kind of change, each left out when it has nothing to list. WriteTextChanges fixes the order
 * of the sections and hands broken links to links() and plain URLs to urls(), which share
 * heading(). All of them append to the one buffer of the sink, so the order of the calls is the
 * order of the output.
 */
#include "viewer/changes_text.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "viewer/escape.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
// As many of a link's pages as the full text shows.
constexpr std::size_t kShownSources = 5;

void heading(std::string& out, bool colour, std::string_view title, std::uint64_t count) {
  out += "\n";
  if (colour) out += kBold;
  // A string_view need not end in a zero byte, so its length is passed along with its pointer.
  out += Format("%.*s (%llu)", static_cast<int>(title.size()), title.data(),
                static_cast<unsigned long long>(count));
  if (colour) out += kReset;
  out += "\n";
}

// The indices point into f.Broken, t.Class and t.OnSite alike, so f and t have to come from the
// same report, and the indices have to be made for that report.
void links(Sink& sink, bool colour, std::string_view title, const Findings& f, const Triage& t,
           const std::vector<std::uint32_t>& indices) {
  if (indices.empty()) return;
  std::string& out = sink.Buffer();
  heading(out, colour, title, indices.size());
  for (const std::uint32_t i : indices) {
    const BrokenLink& b = f.Broken[i];
    out += "  ";
    AppendTerminalText(sink, StatusText(b));
    out += Format(" (%.*s%s)  ", static_cast<int>(TroubleKey(t.Class[i]).size()),
                  TroubleKey(t.Class[i]).data(), t.OnSite[i] ? "" : ", other site");
    AppendTerminalText(sink, b.URL);
    out += "\n";
    // A link with 7 sources shows 5 of them and then "and 2 more pages"; one with 6 ends in "and 1
    // more page".
    const std::size_t shown = std::min(kShownSources, b.Sources.size());
    for (std::size_t k = 0; k < shown; ++k) {
      if (colour) out += kDim;
      out += k == 0 ? "    linked from " : "                ";
      if (colour) out += kReset;
      AppendTerminalText(sink, f.Pages[b.Sources[k]]);
      out += "\n";
    }
    if (shown < b.Sources.size()) {
      const std::size_t rest = b.Sources.size() - shown;
      out += Format("                and %zu more %s\n", rest, rest == 1 ? "page" : "pages");
    }
    sink.Drain();
  }
}

template <typename List>
void urls(Sink& sink, bool colour, std::string_view title, std::uint64_t count, const List& list) {
  if (count == 0) return;
  std::string& out = sink.Buffer();
  heading(out, colour, title, count);
  for (const auto& url : list) {
    out += "  ";
    AppendTerminalText(sink, url);
    out += "\n";
    sink.Drain();
  }
  // count is the full total, while list may be a sample of it: 120 pages with a sample of 20 end
  // in "and 100 more". The subtraction is unsigned, so it is done only when count is the larger.
  if (count > list.size()) {
    out += Format("  and %llu more\n", static_cast<unsigned long long>(count - list.size()));
  }
}

}  // namespace

void WriteTextChanges(const Audit& a, const Changes& c, bool colour, Sink& sink) {
  std::string& out = sink.Buffer();
  out += "Target: ";
  AppendTerminalText(sink, a.F.Target);
  out += "\n";
  if (const std::string warning = NetworkWarning(a.T); !warning.empty()) out += warning + "\n";
  out += "Changes since the baseline:\n\n";
  out += Format("New broken links: %zu\n", c.NewBroken.size());
  out += Format("Fixed broken links: %zu\n", c.FixedBroken.size());
  out += Format("New pages: %llu\n", static_cast<unsigned long long>(c.NewPages));
  out += Format("Gone pages: %llu\n", static_cast<unsigned long long>(c.GonePages));
  out += Format("New sitemap differences: %zu\n",
                c.NewMissingInSitemap.size() + c.NewInSitemapNotCrawled.size());
  links(sink, colour, "New broken links", a.F, a.T, c.NewBroken);
  // The indices of fixed links belong to the baseline, so they are looked up in the old report and
  // its triage. Both pointers are dereferenced even when FixedBroken is empty, so they must be
  // set.
  links(sink, colour, "Fixed broken links", *c.Old, *c.OldTriage, c.FixedBroken);
  urls(sink, colour, "New pages", c.NewPages, c.NewPageSample);
  urls(sink, colour, "Gone pages", c.GonePages, c.GonePageSample);
  urls(sink, colour, "Newly missing in sitemap", c.NewMissingInSitemap.size(),
       c.NewMissingInSitemap);
  urls(sink, colour, "Newly in sitemap, not crawled", c.NewInSitemapNotCrawled.size(),
       c.NewInSitemapNotCrawled);
}

}  // namespace sitegauge::viewer
