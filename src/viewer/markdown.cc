/*
 * Writes an audit as Markdown in one of two layouts: the whole state of a site, or, with a
 * baseline, only what changed since. Both print through one small writer that appends to the
 * sink's buffer, cuts long cells and watches the total size. Tables with a row limit share a
 * pattern: a heading with the full count, rows until the list, the limit or the budget ends, then
 * a note of how many were left out. Since the budget is spent in print order, the sections printed
 * first are the last to lose rows.
 */
#include "viewer/markdown.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/escape.h"

namespace sitegauge::viewer {
namespace {

// Rows of each table, bytes of each cell's text, and the bytes after which
// no more rows are added at all.
constexpr std::size_t kRows = 50;
constexpr std::size_t kShortRows = 20;
constexpr std::size_t kCellBytes = 200;
constexpr std::size_t kSources = 3;
// 921,600 bytes. The size is tested before a row is added, so the last row can pass this mark, and
// headings and closing notes still follow it. The 126,976 bytes up to 1 MiB are the margin for
// them.
constexpr std::size_t kBudget = 900 * 1024;

// Keeps no text of its own: the methods append straight to the sink's buffer, so callers can mix
// them freely with direct writes to Out(). The sink must outlive the writer.
class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(sink) {}

  std::string& Out() { return sink_.Buffer(); }
  void Line(std::string_view text) {
    Out() += text;
    Out() += "\n";
  }
  // A cell's text, cut to kCellBytes at a character boundary.
  void Text(std::string_view text) { cut(text, AppendMarkdownText); }
  // A URL, as code.
  void Url(std::string_view url) { cut(url, AppendMarkdownCode); }
  // Starts with a line break, so a blank line parts the table from the text line before it;
  // without one, Markdown may take the header row as part of that text.
  void Header(std::initializer_list<std::string_view> titles) {
    Out() += "\n|";
    for (const std::string_view t : titles) {
      Out() += " ";
      Out() += t;
      Out() += " |";
    }
    Out() += "\n|";
    // The delimiter row needs as many cells as there are titles, or the table is not recognised.
    // Three titles give ":--|--|--|" after the opening bar: the first column is left-aligned, the
    // others keep the default.
    for (std::size_t i = 0; i < titles.size(); ++i) Out() += i == 0 ? ":--|" : "--|";
    Out() += "\n";
  }
  // Whether another row may be added. The whole summary stays in the buffer.
  [[nodiscard]] bool Room() const { return sink_.Buffer().size() < kBudget; }
  void EndRow() { Out() += "\n"; }
  // Nothing is printed when every row was shown, which also keeps the unsigned subtraction from
  // wrapping. With 50 of 73 shown it prints "and 23 more"; the second note appears only when the
  // budget is used up, not when a row limit ended the table.
  void More(std::size_t shown, std::size_t total) {
    if (shown < total) {
      Out() += "\n_and " + std::to_string(total - shown) + " more_\n";
      if (!Room()) Out() += "_(left out to keep this summary short)_\n";
    }
  }

 private:
  // The limit counts bytes of the raw text, before append escapes it, so a finished cell can be
  // longer than kCellBytes.
  void cut(std::string_view text, void (*append)(std::string*, std::string_view)) {
    if (text.size() <= kCellBytes) {
      append(&Out(), text);
      return;
    }
    // The text is longer than 200 bytes here, so text[200], the first byte to be cut off, exists.
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them stops at a
    // character's first byte. A three-byte character at offsets 198 to 200 moves the cut to 198
    // and is dropped whole.
    std::size_t at = kCellBytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    append(&Out(), text.substr(0, at));
    // An ellipsis in UTF-8, added after append returns so that it is not escaped as part of the
    // text.
    Out() += "\xE2\x80\xA6";
  }

  Sink& sink_;
};

void linkRow(Writer& w, const Findings& f, const BrokenLink& b, Trouble c) {
  std::string& out = w.Out();
  out += "| ";
  out += TroubleKey(c);
  out += " | ";
  w.Text(StatusText(b));
  out += " | ";
  w.Url(b.URL);
  out += " | ";
  // Sources holds indices into f.Pages, not URLs. With five sources, three are written and the
  // cell ends in "; and 2 more".
  const std::size_t shown = std::min(kSources, b.Sources.size());
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) out += "; ";
    w.Url(f.Pages[b.Sources[k]]);
  }
  if (b.Sources.size() > shown)
    out += "; and " + std::to_string(b.Sources.size() - shown) + " more";
  out += " |";
  w.EndRow();
}

// The links of `indices` in class order (broken first), at most `rows`.
void linkTable(Writer& w, const Audit& a, std::vector<std::uint32_t> indices, std::size_t rows,
               std::string_view title) {
  if (indices.empty()) return;
  // Sorting comes before the row limit, so the classes that rank first are the ones that survive
  // the cut. Being stable, it keeps the caller's order within a class. The indices are a by-value
  // copy, so the caller's list stays as it was.
  std::ranges::stable_sort(
      indices, [&](std::uint32_t x, std::uint32_t y) { return a.T.Class[x] < a.T.Class[y]; });
  w.Line("\n#### " + std::string(title) + " (" + std::to_string(indices.size()) + ")");
  w.Header({"Class", "Status", "Link", "Linked from"});
  std::size_t shown = 0;
  for (; shown < indices.size() && shown < rows && w.Room(); ++shown) {
    linkRow(w, a.F, a.F.Broken[indices[shown]], a.T.Class[indices[shown]]);
  }
  w.More(shown, indices.size());
}

void urlTable(Writer& w, std::string_view title, std::string_view column, const auto& urls) {
  if (urls.empty()) return;
  w.Line("\n#### " + std::string(title) + " (" + std::to_string(urls.size()) + ")");
  w.Header({column});
  std::size_t shown = 0;
  for (; shown < urls.size() && shown < kShortRows && w.Room(); ++shown) {
    w.Out() += "| ";
    w.Url(urls[shown]);
    w.Out() += " |";
    w.EndRow();
  }
  w.More(shown, urls.size());
}

// The target is cut like a table cell, but the network warning is escaped and quoted in full.
void title(Writer& w, const Audit& a, std::string_view what) {
  w.Out() += "### sitegauge: ";
  w.Url(a.F.Target);
  w.Line(what);
  if (const std::string warning = NetworkWarning(a.T); !warning.empty()) {
    w.Out() += "\n> ";
    AppendMarkdownText(&w.Out(), warning);
    w.Line("");
  }
}

// Only when --fail-on asked for one: without it nothing fails.
void verdict(Writer& w, const Audit& a, const Changes* c, const FailOn* asked) {
  // A null c means the whole report is judged; otherwise the count is worded as new findings, as
  // in "Failing: 2 new findings of ..., sitemap on this site."
  if (asked == nullptr) return;
  const FailOn& failing = *asked;
  std::string classes;
  for (const Trouble t : kTroubles) {
    if (!failing.Classes[static_cast<std::size_t>(t)]) continue;
    classes += (classes.empty() ? "" : ", ") + std::string(TroubleKey(t));
  }
  if (failing.Sitemap) classes += (classes.empty() ? "" : ", ") + std::string("sitemap");
  const std::uint64_t n = Failing(a, c, failing);
  w.Line("\n**" + std::string(n > 0 ? "Failing" : "Passing") + "**: " + std::to_string(n) +
         (c != nullptr ? " new" : "") + (n == 1 ? " finding" : " findings") + " of " + classes +
         (failing.AllHosts ? " on any host." : " on this site."));
}

void summary(Writer& w, const Audit& a, const FailOn* asked) {
  title(w, a, "");
  w.Header({"", "On this site", "On other sites"});
  for (const Trouble t : kTroubles) {
    const auto c = static_cast<std::size_t>(t);
    w.Out() += "| " + std::string(TroubleName(t)) + " | " + std::to_string(a.T.Counts[0][c]) +
               " | " + std::to_string(a.T.Counts[1][c]) + " |";
    w.EndRow();
  }
  std::string set;
  if (!a.D.Pairs.empty())
    set += std::to_string(a.D.Pairs.size()) + (a.D.Pairs.size() == 1 ? " page" : " pages") +
           " written two ways";
  // Both kinds of error page are added into one figure, which the sentence below names in brackets
  // next to the two sitemap counts.
  const std::size_t errors = a.T.MissingErrors.size() + a.T.NotCrawledErrors.size();
  if (errors > 0) {
    set += (set.empty() ? "" : " and ") + std::to_string(errors) +
           " pages that answered with an error";
  }
  w.Line("\nCrawled " + std::to_string(a.F.CrawledCount) + " URLs and checked " +
         std::to_string(a.F.CheckedCount) +
         " links. Sitemap: " + std::to_string(a.T.MissingInSitemap.size()) +
         " missing in sitemap, " + std::to_string(a.T.InSitemapNotCrawled.size()) +
         " in sitemap not crawled" + (set.empty() ? "" : " (" + set + " set apart)") + ".");
  verdict(w, a, nullptr, asked);

  // Class and OnSite run parallel to F.Broken, so one index serves all three. The split keeps the
  // report's order in both lists.
  std::vector<std::uint32_t> onSite, offSite;
  for (std::uint32_t i = 0; i < a.F.Broken.size(); ++i) {
    (a.T.OnSite[i] ? onSite : offSite).push_back(i);
  }
  linkTable(w, a, onSite, kRows, "Failing links on this site");
  std::vector<const PageLinks*> pages;
  for (const PageLinks& p : a.T.ByPage) {
    // The first page without broken links ends the list, so ByPage has to hold such pages after
    // the ones worth showing.
    if (p.BrokenCount == 0 || pages.size() == kFixFirst) break;
    pages.push_back(&p);
  }
  if (!pages.empty() && w.Room()) {
    w.Line("\n#### Fix first: the pages with the most broken links");
    // Ranked by the links on this site, so that column comes first.
    w.Header({"Page", "Broken links on this site", "On other sites"});
    for (const PageLinks* p : pages) {
      w.Out() += "| ";
      w.Url(a.F.Pages[p->Page]);
      // BrokenCount includes the page's links on this site, so the last column is the remainder: 7
      // broken with 5 of them on this site gives 5 and 2.
      w.Out() += " | " + std::to_string(p->OwnBrokenCount) + " | " +
                 std::to_string(p->BrokenCount - p->OwnBrokenCount) + " |";
      w.EndRow();
    }
  }
  if (!a.T.TopTargets.empty() && w.Room()) {
    w.Line("\n#### Fix first: the broken links on the most pages");
    w.Header({"Link", "Pages"});
    for (const std::uint32_t i : a.T.TopTargets) {
      w.Out() += "| ";
      w.Url(a.F.Broken[i].URL);
      w.Out() += " | " + std::to_string(a.F.Broken[i].Sources.size()) + " |";
      w.EndRow();
    }
  }
  linkTable(w, a, offSite, kShortRows, "Failing links on other sites");
  if (!a.T.NoResponse.empty() && w.Room()) {
    w.Line("\n#### No response, by host and cause");
    w.Header({"Host", "Cause", "Links"});
    std::size_t shown = 0;
    for (; shown < a.T.NoResponse.size() && shown < kShortRows && w.Room(); ++shown) {
      const FailureGroup& g = a.T.NoResponse[shown];
      w.Out() += "| ";
      w.Url(g.Origin);
      w.Out() += " | ";
      w.Text(g.Cause);
      w.Out() += " | " + std::to_string(g.Links.size()) + " |";
      w.EndRow();
    }
    w.More(shown, a.T.NoResponse.size());
  }
  urlTable(w, "Missing in sitemap", "Page", a.T.MissingInSitemap);
  urlTable(w, "In sitemap not crawled", "Sitemap entry", a.T.InSitemapNotCrawled);
}

void changed(Writer& w, const Audit& a, const Changes& c, const FailOn* asked) {
  title(w, a, ", changes since the baseline");
  w.Header({"Change", "Count"});
  // One figure for both directions of difference; the two lists are printed separately at the end.
  const std::uint64_t differences = c.NewMissingInSitemap.size() + c.NewInSitemapNotCrawled.size();
  const std::pair<std::string_view, std::uint64_t> rows[] = {
      {"New broken links", c.NewBroken.size()},
      {"Fixed broken links", c.FixedBroken.size()},
      {"New pages", c.NewPages},
      {"Gone pages", c.GonePages},
      {"New sitemap differences", differences},
  };
  for (const auto& [name, n] : rows) {
    w.Out() += "| " + std::string(name) + " | " + std::to_string(n) + " |";
    w.EndRow();
  }
  verdict(w, a, &c, asked);
  linkTable(w, a, c.NewBroken, kRows, "New broken links");
  if (!c.FixedBroken.empty()) {
    // FixedBroken indexes the baseline's links, not those of the current audit, so the rows must
    // be looked up in c.Old. It is dereferenced only when there are fixed links, and must be set
    // then.
    const Findings& old = *c.Old;
    w.Line("\n#### Fixed broken links (" + std::to_string(c.FixedBroken.size()) + ")");
    w.Header({"Was", "Link"});
    std::size_t shown = 0;
    for (; shown < c.FixedBroken.size() && shown < kRows && w.Room(); ++shown) {
      const BrokenLink& b = old.Broken[c.FixedBroken[shown]];
      w.Out() += "| ";
      w.Text(StatusText(b));
      w.Out() += " | ";
      w.Url(b.URL);
      w.Out() += " |";
      w.EndRow();
    }
    w.More(shown, c.FixedBroken.size());
  }
  // Of the pages only a sample is kept; the title carries the full count.
  const auto pages = [&](std::string_view name, std::uint64_t count,
                         const std::vector<std::string>& sample) {
    if (count == 0) return;
    w.Line("\n#### " + std::string(name) + " (" + std::to_string(count) + ")");
    w.Header({"Page"});
    std::size_t shown = 0;
    for (; shown < sample.size() && shown < kShortRows && w.Room(); ++shown) {
      w.Out() += "| ";
      w.Url(sample[shown]);
      w.Out() += " |";
      w.EndRow();
    }
    // The total is the full count rather than the sample's size, so pages that were never sampled
    // are counted as left out: 120 new pages with 20 shown gives "and 100 more".
    w.More(shown, count);
  };
  pages("New pages", c.NewPages, c.NewPageSample);
  pages("Gone pages", c.GonePages, c.GonePageSample);
  urlTable(w, "Newly missing in sitemap", "Page", c.NewMissingInSitemap);
  urlTable(w, "Newly in sitemap, not crawled", "Sitemap entry", c.NewInSitemapNotCrawled);
}

}  // namespace

void WriteMarkdown(const AuditView& view, Sink& out) {
  const Audit& audit = view;
  const Changes* changes = view.Changed;
  // Marks can hold a default choice even when --fail-on was not given, so the flag decides whether
  // a verdict is printed. A null pointer carries that answer down to verdict().
  const FailOn* asked = view.FailOnGiven ? &view.Marks : nullptr;
  Writer w(out);
  if (changes != nullptr) {
    changed(w, audit, *changes, asked);
  } else {
    summary(w, audit, asked);
  }
}

}  // namespace sitegauge::viewer
