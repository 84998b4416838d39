/*
 * Writes an audit as one HTML page, appended in document order to the sink's buffer. The figures,
 * the table of classes and the status chart are complete in the markup, while the long lists are
 * empty frames. Their rows follow as a JSON document that data() writes after the last frame, and
 * the page script comes after that, so both are parsed before it runs. Frames and data are tied by
 * name: the id given to section() is also the key of its rows in data(), and the figures link to
 * the same ids.
 */
#include "viewer/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "common/strings.h"
#include "viewer/baseline.h"
#include "viewer/escape.h"
#include "viewer/page_assets.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {
namespace {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1234567 before i = 1 (six left)
    // and i = 4 (three left). The test i > 0 keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Writes everything up to the end of the head element. The policy blocks whatever it does not
// name, so the page can load nothing from elsewhere, and the one style and one script it carries
// run by their digests.
void head(std::string& out, const Findings& f) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Before any text of the report, so nothing in it can come first.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'sha256-";
  out += kPageScriptDigest;
  out += "'; style-src 'sha256-";
  out += kPageStyleDigest;
  out += "'; base-uri 'none'; form-action 'none'\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n<title>sitegauge report: ";
  AppendHtmlText(&out, f.Target);
  out += "</title>\n<style>";
  // The digest in the policy covers the exact bytes between the style tags, so not even a line
  // break may be added around this text, or the browser drops the whole style sheet.
  out += kPageStyle;
  out += "</style>\n</head>\n";
}

// Opens the body and the main element, which WriteHtml closes after the last section.
void top(std::string& out, const Findings& f, const Triage& t) {
  out +=
      "<body>\n<header class=\"top\"><div class=\"wrap\">\n<div class=\"title\"><p "
      "class=\"kicker\">"
      "sitegauge report</p>\n<h1>";
  // A target that is not a web URL is still shown, but as plain text, so that no other scheme ends
  // up in an href.
  if (IsWebUrl(f.Target)) {
    out += "<a href=\"";
    AppendHtmlAttribute(&out, f.Target);
    out += "\" rel=\"noreferrer\">";
    AppendHtmlText(&out, f.Target);
    out += "</a>";
  } else {
    AppendHtmlText(&out, f.Target);
  }
  out +=
      "</h1></div>\n<label class=\"filter\"><span>Filter</span><input id=\"filter\" "
      "type=\"search\" "
      "placeholder=\"URL, status or error\" autocomplete=\"off\" spellcheck=\"false\"></label>\n"
      "</div></header>\n<main class=\"wrap\">\n<noscript><p class=\"notice\">The lists below need "
      "JavaScript; the figures are complete without it.</p></noscript>\n";
  // An empty warning means there is nothing to say, and then the paragraph is left out altogether.
  if (const std::string warning = NetworkWarning(t); !warning.empty()) {
    out += "<p class=\"notice warn\" id=\"network\">";
    AppendHtmlText(&out, warning);
    out += "</p>\n";
  }
}

// What changed since the baseline, in one paragraph above the figures, with
// a way to the list of only the new broken links.
void sinceBaseline(std::string& out, const Changes& c) {
  // Count and noun together: 1 gives "1 new page", while 0 and 1200 take the plural, "0 new pages"
  // and "1,200 new pages".
  const auto n = [](std::uint64_t count, std::string_view one, std::string_view many) {
    return grouped(count) + " " + std::string(count == 1 ? one : many);
  };
  out += "<p class=\"notice changes\" id=\"changes\"><b>Since the baseline:</b> ";
  // Only a count above zero becomes a link, since there would be nothing to show behind it
  // otherwise.
  if (c.NewBroken.empty()) {
    out += "no new broken link";
  } else {
    out += "<a href=\"#broken\" data-new=\"1\">" +
           n(c.NewBroken.size(), "new broken link", "new broken links") + "</a>";
  }
  out += ", " + grouped(c.FixedBroken.size()) + " fixed; " +
         n(c.NewPages, "new page", "new pages") + ", " + grouped(c.GonePages) + " gone; " +
         n(c.NewMissingInSitemap.size() + c.NewInSitemapNotCrawled.size(), "new sitemap difference",
           "new sitemap differences") +
         ". The lists mark what is new.</p>\n";
}

// One tile of the row of counts. Label, Section and Note go into the page unescaped, so they must
// be built from fixed words and numbers, never from a text of the report.
struct Figure {
  std::uint64_t Count;
  std::string_view Label;
  std::string_view Section;  // the id of its list, or empty
  bool Alarming;             // coloured as a problem when not zero
  std::string Note;
};

void figures(std::string& out, const Findings& f, const Differences& d, const Triage& t) {
  // The card counts what remains of the report's figure; beneath, the
  // figure and where the rest stand.
  const auto twoWays = [](std::size_t figure, std::size_t paired, std::size_t errors) {
    // With neither pairs nor error pages there is no note at all. For a figure of 1200 with one
    // paired and two errors it reads "of 1,200: 1 written two ways, 2 error pages".
    if (paired == 0 && errors == 0) return std::string();
    std::string note = "of " + grouped(figure) + ": ";
    if (paired > 0) note += grouped(paired) + " written two ways";
    if (errors > 0) {
      note += (paired > 0 ? ", " : "") + grouped(errors) +
              (errors == 1 ? " error page" : " error pages");
    }
    return note;
  };
  // The failing links that are not of class broken, by class.
  const auto otherClasses = [&t](std::size_t failing) {
    std::string note;
    for (const Trouble c : kTroubles) {
      const std::uint64_t n = t.Count(c, true);
      // The broken class is the tile's own count, so only the others are named, and those at zero
      // are left out.
      if (c == Trouble::kBroken || n == 0) continue;
      note += (note.empty() ? "" : ", ") + grouped(n) + " " + AsciiLower(TroubleName(c));
    }
    return note.empty() ? note : "of " + grouped(failing) + " failing: " + note;
  };
  std::size_t pairedCrawled = 0, pairedSitemap = 0;
  // A pair can hold several spellings on either side, so the spellings are added up and not the
  // pairs. The sides are kept apart because each belongs to a different difference list.
  for (const SamePage& p : d.Pairs) {
    pairedCrawled += p.Crawled.size();
    pairedSitemap += p.Sitemap.size();
  }
  // A section named here must be one of the ids that sections() writes, or the tile links to
  // nowhere.
  const std::array<Figure, 7> all = {{
      {f.CrawledCount, "Crawled URLs", "", false, ""},
      {f.SitemapCount, "Sitemap URLs", "", false, ""},
      {f.CheckedCount, "Links checked", "", false, ""},
      {t.Count(Trouble::kBroken, true), "Broken links", "broken", true,
       otherClasses(f.Broken.size())},
      {f.CrawlErrors.size(), "Crawl errors", "crawl-errors", true, ""},
      {t.MissingInSitemap.size(), "Missing in sitemap", "missing", true,
       twoWays(f.MissingInSitemap.size(), pairedCrawled, t.MissingErrors.size())},
      {t.InSitemapNotCrawled.size(), "In sitemap not crawled", "not-crawled", true,
       twoWays(f.InSitemapNotCrawled.size(), pairedSitemap, t.NotCrawledErrors.size())},
  }};
  out += "<section class=\"figures\" aria-label=\"Counts\">\n";
  for (const Figure& fig : all) {
    // This flag picks both the opening and the closing tag of the tile, so the two tests further
    // down must use it unchanged.
    const bool link = !fig.Section.empty() && fig.Count > 0;
    out += link ? "<a class=\"figure" : "<div class=\"figure";
    if (fig.Alarming) out += fig.Count > 0 ? " bad" : " good";
    out += "\"";
    if (link) {
      out += " href=\"#";
      out += fig.Section;
      out += "\"";
    }
    // The length includes the commas: "1,000" has 5 characters and keeps the normal size, 10,000
    // to 999,999 have 6 or 7 and get the long class, and from "1,000,000" on, with 9, it is
    // longer.
    const std::string figure = grouped(fig.Count);
    // Long numbers in smaller type, so that they fit their tile.
    out += figure.size() > 7   ? "><b class=\"longer\">"
           : figure.size() > 5 ? "><b class=\"long\">"
                               : "><b>";
    out += figure + "</b><span>";
    out += fig.Label;
    out += "</span>";
    if (!fig.Note.empty()) out += "<small>" + fig.Note + "</small>";
    out += link ? "</a>\n" : "</div>\n";
  }
  out += "</section>\n";
}

// One bar of the chart. Css becomes the class of the bar's group in the drawing.
struct ChartRow {
  StatusClass Class;
  std::string_view Label;
  std::string_view Css;
};

// kOther has to stay last, because chartSvg leaves it out by drawing only the first five rows.
constexpr std::array<ChartRow, kStatusClassCount> kChartRows = {{
    {StatusClass::kSuccess, "2xx", "s2"},
    {StatusClass::kRedirect, "3xx", "s3"},
    {StatusClass::kClientError, "4xx", "s4"},
    {StatusClass::kServerError, "5xx", "s5"},
    {StatusClass::kNoResponse, "No response", "s0"},
    {StatusClass::kOther, "Other", "sx"},
}};

// The bars twice: beside their labels for a wide screen, and under them for
// a narrow one, where the wide drawing's text would shrink past reading. The
// style sheet shows one of the two.
void chartSvg(std::string& out, const Findings& f, bool narrow) {
  // Starting at 1 rather than 0 keeps the division for the bar length defined when every class is
  // empty.
  std::uint64_t largest = 1;
  for (const std::uint64_t n : f.ByClass) largest = std::max(largest, n);
  // "Other" (1xx and codes outside 100..599) only when there is some.
  const std::size_t rows = f.ByClass[static_cast<std::size_t>(StatusClass::kOther)] > 0 ? 6 : 5;
  // Sizes in the units of the viewBox. The wide drawing puts the label in the first 110, the bar
  // in the next 480 and the value from 600 on, out of 720; the narrow one gives the bar the full
  // 340 and stacks the text above it.
  const int rowHeight = narrow ? 46 : 30;
  const int labelWidth = narrow ? 0 : 110;
  const int barWidth = narrow ? 340 : 480;
  const int width = narrow ? 340 : 720;
  // Both drawings stand in the same page, so each needs its own id for its description. The ids
  // are literals and therefore end in a zero byte, which the %s below relies on.
  const std::string_view id = narrow ? "chart-desc-narrow" : "chart-desc";
  std::string description;
  out += Format(
      "<svg class=\"%s\" viewBox=\"0 0 %d %d\" role=\"img\" aria-labelledby=\"chart-title %s\">",
      narrow ? "narrow" : "wide", width, static_cast<int>(rows) * rowHeight + 4, id.data());
  // Collected apart, because the description goes in front of the bars and is complete only after
  // the last row.
  std::string bars;
  for (std::size_t i = 0; i < rows; ++i) {
    const ChartRow& row = kChartRows[i];
    const std::uint64_t n = f.ByClass[static_cast<std::size_t>(row.Class)];
    // The percentage is a share of all checked links, whereas the bar is scaled to the largest
    // class. The longest bar therefore fills its track even when its share is only 40%. The
    // divisor is not zero, as chart() returns early for that.
    const double share = static_cast<double>(n) / static_cast<double>(f.CheckedCount);
    // Every class that occurs gets a bar that can be seen.
    const int barLength =
        n == 0
            ? 0
            : std::max(3, static_cast<int>(static_cast<double>(barWidth) * static_cast<double>(n) /
                                           static_cast<double>(largest)));
    const int y = static_cast<int>(i) * rowHeight + 2;
    // In the narrow drawing the text has its baseline at y + 14 and the bar runs from y + 20 to y
    // + 40 of a 46 high row. In the wide one the bar takes y + 4 to y + 24 of 30, level with its
    // text.
    const int barY = narrow ? y + 20 : y + 4;
    // An empty class gets no percentage. 2 of 3 links give 66.7 and are rounded to 67%, while 3 of
    // 1000 would round to 0% and are shown as <1% instead.
    const std::string percent = n == 0           ? ""
                                : share >= 0.995 ? " \xC2\xB7 100%"
                                : share < 0.01
                                    ? " \xC2\xB7 <1%"
                                    : Format(" \xC2\xB7 %d%%", static_cast<int>(share * 100 + 0.5));
    std::string label = grouped(n);
    // Escaped because of the < in "<1%", which would otherwise stand bare in the markup.
    AppendHtmlText(&label, percent);
    if (narrow) {
      bars += Format(
          "<g class=\"%.*s\"><text class=\"label\" x=\"0\" y=\"%d\">%.*s</text>"
          "<text class=\"value\" x=\"%d\" y=\"%d\">%s</text>",
          static_cast<int>(row.Css.size()), row.Css.data(), y + 14,
          static_cast<int>(row.Label.size()), row.Label.data(), width, y + 14, label.c_str());
    } else {
      bars += Format("<g class=\"%.*s\"><text class=\"label\" x=\"%d\" y=\"%d\">%.*s</text>",
                     static_cast<int>(row.Css.size()), row.Css.data(), labelWidth - 12, y + 19,
                     static_cast<int>(row.Label.size()), row.Label.data());
    }
    // SVG paints in document order, so the track has to come before the bar that lies on it. An
    // empty class shows the track alone.
    bars += Format("<rect class=\"track\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"20\" rx=\"3\"/>",
                   labelWidth, barY, barWidth);
    if (barLength > 0) {
      bars += Format("<rect class=\"bar\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"20\" rx=\"3\"/>",
                     labelWidth, barY, barLength);
    }
    if (narrow) {
      bars += "</g>";
    } else {
      bars += Format("<text class=\"value\" x=\"%d\" y=\"%d\">%s</text></g>",
                     labelWidth + barWidth + 10, y + 19, label.c_str());
    }
    if (!description.empty()) description += ", ";
    description += grouped(n) + " " + std::string(row.Label);
  }
  out += "<desc id=\"" + std::string(id) + "\">" + description + "</desc>" + bars + "</svg>\n";
}

// Draws the status chart, whose heading also serves as the label of both drawings through its id.
void chart(std::string& out, const Findings& f) {
  out +=
      "<section class=\"chart\" aria-labelledby=\"chart-title\">\n<div class=\"heading\"><h2 "
      "id=\"chart-title\">Link statuses</h2><span class=\"count\">" +
      grouped(f.CheckedCount) + " checked</span></div>\n";
  // Without this return the shares in chartSvg would be divided by zero.
  if (f.CheckedCount == 0) {
    out += "<p class=\"empty\">No link was checked.</p>\n</section>\n";
    return;
  }
  chartSvg(out, f, false);
  chartSvg(out, f, true);
  out += "</section>\n";
}

// The groups of links without a response that the page draws, and the links
// it shows of each.
constexpr std::size_t kNoResponseGroups = 100;
constexpr std::size_t kGroupExamples = 3;

// What to fix first, drawn on the server side: the classes by where the
// links point, the pages with the most broken links and the broken links on
// the most pages.
void triage(std::string& out, const Findings& f, const Triage& t) {
  if (f.Broken.empty()) return;
  out +=
      "<section class=\"triage\" id=\"triage\" aria-labelledby=\"triage-title\">\n<div "
      "class=\"heading\"><h2 id=\"triage-title\">What to fix first</h2></div>\n"
      "<table class=\"classes\"><thead><tr><th scope=\"col\">Class</th><th scope=\"col\">On "
      "this site</th><th scope=\"col\">On other sites</th></tr></thead><tbody>\n";
  // Indexed by the value of Trouble, so a new or moved enumerator needs the same change here.
  constexpr std::string_view kWhat[] = {
      "fix the link: not found, gone, no such host, refused connection",
      "the other end turned the checker away or asked it to slow down: look by hand",
      "no verdict: a time limit, TLS, a cut connection",
  };
  for (const Trouble c : kTroubles) {
    const auto k = static_cast<std::size_t>(c);
    out += "<tr><th scope=\"row\">";
    out += TroubleName(c);
    out += "<small>";
    out += kWhat[k];
    out += "</small></th>";
    for (int site = 0; site < 2; ++site) {
      const std::uint64_t n = t.Counts[site][k];
      // Only links of class Broken on this site are coloured as a problem.
      out += n > 0 && c == Trouble::kBroken && site == 0 ? "<td class=\"bad\">" : "<td>";
      if (n == 0) {
        out += "0</td>";
        continue;
      }
      // To the list of links, its chips set to this class and site.
      out += "<a href=\"#broken\" data-class=\"";
      out += TroubleKey(c);
      // Counts has this site at index 0, but data-site says 1 for it, the same value that data()
      // writes for a link on the site. The two must not be mixed up.
      out += site == 0 ? "\" data-site=\"1\">" : "\" data-site=\"0\">";
      out += grouped(n) + "</a></td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n<div class=\"first\">\n";
  // The lists themselves come with the data, drawn by the script.
  const bool pages = !t.ByPage.empty() && t.ByPage.front().BrokenCount > 0;
  out += "<div><h3>Pages with the most broken links</h3>";
  // Three outcomes: a list for the script to fill, no page with such links at all, or none left
  // once the template's links are set apart.
  out += pages                ? "<ol id=\"top-pages\"></ol>"
         : t.Template.empty() ? "<p class=\"empty\">No page carries a link of class Broken.</p>"
                              : "<p class=\"empty\">None besides the template's.</p>";
  if (!t.Template.empty()) {
    out += "<p class=\"template\"><a href=\"#by-page\">On every page (template)</a>: " +
           grouped(t.Template.size()) + (t.Template.size() == 1 ? " link" : " links") +
           ", listed once.</p>";
  }
  out += "</div>\n";
  out += "<div><h3>Broken links on the most pages</h3>";
  out += !t.TopTargets.empty() ? "<ol id=\"top-targets\"></ol></div>\n"
                               : "<p class=\"empty\">No link of class Broken.</p></div>\n";
  out += "</div>\n</section>\n";
}

// The frame of the links without a response, by origin and cause; the
// script draws the groups.
void noResponse(std::string& out, const Triage& t) {
  // Unlike the frames made by section(), this one is left out when empty, so its id may be absent
  // from the page.
  if (t.NoResponse.empty()) return;
  out +=
      "<section class=\"list\" id=\"no-response\">\n<div class=\"heading\"><h2>No response, by "
      "host and cause</h2><span class=\"count\">" +
      grouped(t.NoResponse.size()) +
      "</span></div>\n<p class=\"lede\">Links that got no answer at all, grouped by their host "
      "and what went wrong, with their first links.</p>\n<table class=\"static\"><thead><tr><th "
      "scope=\"col\">Host</th><th scope=\"col\">Cause</th><th "
      "scope=\"col\">Links</th></tr></thead><tbody id=\"no-response-rows\"></tbody></table>\n";
  // The heading counts all groups, but data() writes at most kNoResponseGroups of them. With 130
  // groups the table has 100 and this line says "30 more groups".
  if (t.NoResponse.size() > kNoResponseGroups) {
    out += "<p class=\"more\">" + grouped(t.NoResponse.size() - kNoResponseGroups) +
           " more groups; the list of broken links has every link.</p>\n";
  }
  out += "</section>\n";
}

// A sortable column: Title is what the button shows, Sort is the key in its data-sort attribute.
struct Column {
  std::string_view Title;
  std::string_view Sort;
};

// A list's frame; the script fills in its rows.
void section(std::string& out, std::string_view id, std::string_view title, std::size_t count,
             std::string_view lede, std::string_view none, std::initializer_list<Column> columns) {
  // An empty list keeps its heading and id but gets the sentence in none instead of a table. The
  // texts passed in are written unescaped, so they have to be fixed wording without markup
  // characters.
  out += count == 0 ? "<section class=\"list none\" id=\"" : "<section class=\"list\" id=\"";
  out += id;
  out += "\">\n<div class=\"heading\"><h2>";
  out += title;
  out += "</h2><span class=\"count\">" + grouped(count) + "</span>";
  if (count == 0) {
    out += "<p class=\"empty\">";
    out += none;
    out += "</p></div>\n</section>\n";
    return;
  }
  out += "</div>\n<p class=\"lede\">";
  out += lede;
  out += "</p>\n";
  out += "<div class=\"groups\" hidden></div>\n<table data-list=\"";
  out += id;
  out += "\"><thead><tr>";
  for (const Column& c : columns) {
    out += "<th scope=\"col\"><button type=\"button\" data-sort=\"";
    out += c.Sort;
    out += "\">";
    out += c.Title;
    out += "</button></th>";
  }
  out += "</tr></thead><tbody></tbody></table>\n<p class=\"more\" hidden></p>\n</section>\n";
}

// Writes the frames in reading order. Each count must agree with the number of rows data() writes
// under the same id, so a change to one side belongs in the other too.
void sections(std::string& out, const Findings& f, const Differences& d, const Triage& t) {
  section(out, "broken", "Failing links", f.Broken.size(),
          "Links whose check got an error status or no response, grouped by status, with their "
          "class and the pages that link to them.",
          "None: every link checked answered with a status from 200 to 399.",
          {{"Status", "status"}, {"URL", "url"}, {"Linked from", "sources"}});
  // The template's links count as one extra row, which data() writes ahead of the pages.
  section(out, "by-page", "Broken links by page", t.ByPage.size() + (t.Template.empty() ? 0 : 1),
          "Each page that carries broken links, with them: the most links of class Broken on "
          "this site first, and those on more than half of the pages once, as the template's.",
          "None: no page carries a broken link.", {{"Page", "page"}, {"Broken links", "links"}});
  noResponse(out, t);
  section(out, "crawl-errors", "Crawl errors", f.CrawlErrors.size(),
          "Pages the crawl could not fetch at all (an error status is not a crawl error).",
          "None: every page the crawl tried answered.", {{"URL", "url"}, {"Error", "error"}});
  section(out, "two-ways", "One page written two ways", d.Pairs.size(),
          "Pages that the crawl and the sitemap spell differently. The report compares spellings "
          "exactly, so it counts each of these in its two difference lists; here they stand apart "
          "from the real differences below.",
          "None: the crawl and the sitemap spell every page they share alike.",
          {{"Crawled as", "crawled"}, {"Sitemap lists", "sitemap"}, {"Difference", "how"}});
  // Counts the triaged list and not the report's own, whose paired spellings and error pages are
  // shown in sections of their own.
  section(out, "missing", "Missing in sitemap", t.MissingInSitemap.size(),
          "Pages the crawl reached that the sitemap does not list (error pages stand apart below).",
          "None: the sitemap lists every page the crawl reached.", {{"URL", "url"}});
  section(out, "not-crawled", "In sitemap not crawled", t.InSitemapNotCrawled.size(),
          "Sitemap entries that no link reached within the crawl's depth.",
          "None: the crawl reached every page the sitemap lists.", {{"URL", "url"}});
  section(out, "error-pages", "Error pages", t.MissingErrors.size() + t.NotCrawledErrors.size(),
          "Entries of the two lists above that answered with an error status: a page to fix or a "
          "link to remove rather than a sitemap entry to add.",
          "None: no page of the two lists answered with an error.",
          {{"Status", "status"}, {"URL", "url"}, {"Listed as", "list"}});
}

// A JSON string in the sink, a long one in pieces.
void jsonText(Sink& sink, std::string_view text) {
  std::string& out = sink.Buffer();
  // A text of exactly kLongText bytes is still written in one go.
  if (text.size() <= kLongText) {
    AppendJsonString(&out, text);
    return;
  }
  out.push_back('"');
  AppendInPieces(sink, text, [](std::string* into, std::string_view piece) {
    // The piece without the quotes around it.
    const std::size_t at = into->size();
    // A piece ab arrives as "ab" with its quotes. The closing one is the last character, the
    // opening one stands at the remembered position and not at 0, since the buffer may already
    // hold earlier output.
    AppendJsonString(into, piece);
    into->pop_back();
    into->erase(at, 1);
  });
  out.push_back('"');
}

// Writes the texts as a JSON array.
void jsonList(Sink& sink, std::span<const std::string_view> texts) {
  std::string& out = sink.Buffer();
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    jsonText(sink, texts[i]);
    // Drained once every 256 texts, so that a long list of short texts does not pile up in the
    // buffer. The reference taken above is used again afterwards, which relies on the sink keeping
    // the same string object.
    if (i % 256 == 255) sink.Drain();
  }
  out.push_back(']');
}

// The lists as one JSON document inside a script element that is never run.
// The JSON form escapes `<`, `>`, `&`, U+2028 and U+2029, so no text can end
// the element or open a comment in it.
void data(Sink& sink, const Findings& f, const Differences& d, const Triage& t,
          const Changes* changed) {
  // Held across all the Drain calls below, so only appending is sound here: a position remembered
  // in the buffer would not survive a drain.
  std::string& out = sink.Buffer();
  out += "<script type=\"application/json\" id=\"report-data\">{\"origin\":";
  AppendJsonString(&out, SiteOrigin(f.Target));
  out += ",\n\"pages\":";
  jsonList(sink, f.Pages);
  // The short causes of the links without a response, each once; a link
  // names its cause by its place here.
  std::vector<std::string_view> causes;
  // The map and the list hold views, so the text that ShortCause yields must live until the causes
  // are written below.
  std::unordered_map<std::string_view, std::size_t> causeIndex;
  const auto causeOf = [&](const BrokenLink& b) {
    // The size before the insertion is the place the new cause will take: the first gets 0, the
    // next different one 1, and a repeat returns the place it already has.
    const auto [it, added] = causeIndex.try_emplace(ShortCause(0, b.Error), causes.size());
    if (added) causes.push_back(it->first);
    return it->second;
  };
  out += ",\n\"broken\":[";
  for (std::size_t i = 0; i < f.Broken.size(); ++i) {
    const BrokenLink& b = f.Broken[i];
    // Fields are told apart by position only: status, URL, error, places in "pages", class, 1 or 0
    // for on this site, and for status 0 a place in "causes". Adding a field anywhere but at the
    // end shifts the rest.
    out += i > 0 ? ",\n[" : "\n[";
    out += std::to_string(b.StatusCode);
    out.push_back(',');
    jsonText(sink, b.URL);
    out.push_back(',');
    jsonText(sink, b.Error);
    out += ",[";
    for (std::size_t k = 0; k < b.Sources.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += std::to_string(b.Sources[k]);
    }
    out += "],\"";
    // Class and OnSite run parallel to Broken, so the same index serves all three.
    out += TroubleKey(t.Class[i]);
    out += t.OnSite[i] ? "\",1" : "\",0";
    if (b.StatusCode == 0) out += "," + std::to_string(causeOf(b));
    out.push_back(']');
    sink.Drain();
  }
  // Can only come after the loop above, which fills the list while it writes the links.
  out += "],\n\"causes\":";
  jsonList(sink, causes);
  // With a baseline, the links that are new since (an empty list is a
  // baseline with nothing new; null, none given).
  out += ",\n\"new\":";
  if (changed == nullptr) {
    out += "null";
  } else {
    out.push_back('[');
    for (std::size_t k = 0; k < changed->NewBroken.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += std::to_string(changed->NewBroken[k]);
      if (k % 4096 == 4095) sink.Drain();
    }
    out.push_back(']');
  }
  // The template's links come first, as one row of no page (-1).
  out += ",\n\"by-page\":[";
  if (!t.Template.empty()) {
    out += "\n[-1,[";
    for (std::size_t k = 0; k < t.Template.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += std::to_string(t.Template[k]);
    }
    out += "]]";
  }
  for (std::size_t i = 0; i < t.ByPage.size(); ++i) {
    // The first page needs a comma in front of it when the template's row was written, and none
    // otherwise.
    out += i > 0 || !t.Template.empty() ? ",\n[" : "\n[";
    out += std::to_string(t.ByPage[i].Page) + ",[";
    for (std::size_t k = 0; k < t.ByPage[i].Links.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += std::to_string(t.ByPage[i].Links[k]);
    }
    out += "]]";
    sink.Drain();
  }
  out += "],\n\"top-pages\":[";
  for (std::size_t i = 0; i < t.ByPage.size() && i < kFixFirst && t.ByPage[i].BrokenCount > 0;
       ++i) {
    if (i > 0) out.push_back(',');
    const PageLinks& p = t.ByPage[i];
    // Page, links on this site, links elsewhere: an OwnBrokenCount of 3 out of 5 gives 3 and 2.
    // The own count must not exceed the total, as the difference is printed unsigned.
    out += Format("[%u,%u,%u]", p.Page, p.OwnBrokenCount, p.BrokenCount - p.OwnBrokenCount);
  }
  out += "],\n\"top-targets\":[";
  for (std::size_t i = 0; i < t.TopTargets.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(t.TopTargets[i]);
  }
  out += "],\n\"no-response\":[";
  for (std::size_t g = 0; g < t.NoResponse.size() && g < kNoResponseGroups; ++g) {
    const FailureGroup& group = t.NoResponse[g];
    out += g > 0 ? ",\n[" : "\n[";
    AppendJsonString(&out, group.Origin);
    out.push_back(',');
    AppendJsonString(&out, group.Cause);
    // The full size of the group goes out although only the first few links follow: 40 links give
    // 40 and three link numbers.
    out += "," + std::to_string(group.Links.size()) + ",[";
    for (std::size_t k = 0; k < group.Links.size() && k < kGroupExamples; ++k) {
      if (k > 0) out.push_back(',');
      out += std::to_string(group.Links[k]);
    }
    out += "]]";
  }
  out += "],\n\"error-pages\":[";
  // Shared by both passes, because either list may be empty and the comma depends on whether any
  // row came before.
  bool first = true;
  for (const bool crawled : {true, false}) {
    for (const std::uint32_t i : crawled ? t.MissingErrors : t.NotCrawledErrors) {
      out += first ? "\n[" : ",\n[";
      first = false;
      // The two error lists hold places in Broken, which is where the status and the URL come
      // from.
      out += std::to_string(f.Broken[i].StatusCode) + ",";
      jsonText(sink, f.Broken[i].URL);
      out += crawled ? ",\"crawled, not in the sitemap\"]" : ",\"in the sitemap, not crawled\"]";
      sink.Drain();
    }
  }
  out += "],\n\"crawl-errors\":[";
  for (std::size_t i = 0; i < f.CrawlErrors.size(); ++i) {
    out += i > 0 ? ",\n[" : "\n[";
    jsonText(sink, f.CrawlErrors[i].URL);
    out.push_back(',');
    // The URL has a column of its own.
    jsonText(sink, CauseOf(f.CrawlErrors[i].Message));
    out.push_back(']');
    sink.Drain();
  }
  out += "],\n\"two-ways\":[";
  // Each row has two arrays, the crawl's spellings and the sitemap's, and then the difference in
  // words.
  for (std::size_t i = 0; i < d.Pairs.size(); ++i) {
    out += i > 0 ? ",\n[" : "\n[";
    jsonList(sink, d.Pairs[i].Crawled);
    out.push_back(',');
    jsonList(sink, d.Pairs[i].Sitemap);
    out.push_back(',');
    AppendJsonString(&out, d.Pairs[i].How);
    out.push_back(']');
    sink.Drain();
  }
  out += "],\n\"missing\":";
  // These two take the triaged lists, matching the counts in their frames.
  jsonList(sink, t.MissingInSitemap);
  out += ",\n\"not-crawled\":";
  jsonList(sink, t.InSitemapNotCrawled);
  out += "}</script>\n";
}

}  // namespace

// Writes the whole page to the sink. The order of the calls is the order of the document, and
// head() has to be first, as it carries the policy.
void WriteHtml(const AuditView& view, Sink& out) {
  const Findings& findings = view.F;
  const Differences& differences = view.D;
  const Triage& t = view.T;
  std::string& page = out.Buffer();
  head(page, findings);
  top(page, findings, t);
  // Changed is null when no baseline was given, and then the paragraph is left out.
  if (view.Changed != nullptr) sinceBaseline(page, *view.Changed);
  figures(page, findings, differences, t);
  triage(page, findings, t);
  chart(page, findings);
  sections(page, findings, differences, t);
  page += "</main>\n";
  // The markup so far goes out before data() starts on the part that grows with the report.
  out.Drain();
  data(out, findings, differences, t, view.Changed);
  std::string& tail = out.Buffer();
  tail += "<script>";
  // As with the style sheet, the digest in the head covers exactly this text, so nothing may be
  // added between the tags. What is appended here is left in the buffer for the caller to drain.
  tail += kPageScript;
  tail += "</script>\n</body>\n</html>\n";
}

}  // namespace sitegauge::viewer
