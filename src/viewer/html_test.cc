/*
 * Builds small reports in memory, renders them to HTML and checks the text that comes out. The
 * tests hand a report's JSON to page(), which reads it back and renders it, so the JSON reader
 * takes part as well as the renderer. Expected fragments are matched as exact substrings: a
 * changed attribute, class or wording in the page needs the same change here. For the lists,
 * dataOf() cuts the embedded JSON out of the page and stringsOf() parses it, so that a test can
 * tell how a text is written from what it decodes to.
 */
#include "viewer/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "testing/report_testing.h"
#include "viewer/render_testing.h"

namespace sitegauge::viewer {
namespace {

// A failed read is recorded but does not stop the test, and rendering still goes ahead. Failure is
// dereferenced only when the expectation fails, which is when it is set.
std::string page(const std::string& json) {
  const ReadForTest read(json);
  EXPECT_FALSE(read.Read.Failure) << read.Read.Failure->Message;
  return RenderForTest(read.View(), Format::kHtml);
}

// Matches may overlap, because the search resumes one character after the start of the last match:
// "aa" is found twice in "aaa".
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The text of the page's embedded data element.
std::string dataOf(const std::string& html) {
  // Must equal the page's tag character for character, attribute order included; otherwise the
  // result is an empty string.
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t start = html.find(open);
  if (start == std::string::npos) return "";
  // The first closing tag ends the element, as it does for a browser, so a text holding a raw one
  // would cut the data short here too.
  const std::size_t end = html.find("</script>", start);
  return html.substr(start + open.size(), end - start - open.size());
}

// Every string in a JSON document, decoded.
std::set<std::string> stringsOf(const std::string& json) {
  // A set, so a text that occurs in several lists counts once, and count() on the result is 0 or
  // 1.
  std::set<std::string> out;
  JsonReader reader(TextSource(json), "data");
  // A small walk of our own: arrays of strings, numbers and arrays; objects of those.
  std::vector<bool> objects;
  // A lambda cannot name itself, so it receives itself as `self` to descend into nested arrays and
  // objects.
  const auto value = [&](auto& self) -> bool {
    switch (reader.Peek()) {
      case JsonKind::kString: {
        std::string_view s;
        if (!reader.ReadString(&s)) return false;
        // Stores a copy, which does not depend on what the reader does with the view afterwards.
        out.emplace(s);
        return true;
      }
      case JsonKind::kArray:
        if (!reader.BeginArray()) return false;
        while (reader.NextElement()) {
          if (!self(self)) return false;
        }
        // The loop ends both at the closing bracket and on an error; Failed() tells the two apart.
        return !reader.Failed();
      case JsonKind::kObject: {
        if (!reader.BeginObject()) return false;
        std::string_view key;
        // Member names are read but not collected: only values reach the result.
        while (reader.NextMember(&key)) {
          if (!self(self)) return false;
        }
        return !reader.Failed();
      }
      default:
        return reader.SkipValue();
    }
  };
  // Finish() is reached only if the whole value was walked without an error.
  EXPECT_TRUE(value(value) && reader.Finish()) << reader.Failure()->Message;
  return out;
}

TEST(HtmlTest, ShowsTheFiguresAndTheChart) {
  const std::string html = page(testing::SmallSite().Json());
  // The numbers hang together: the chart's 2+1+1+1+2 are the 7 links checked, the 1 4xx, 1 5xx and
  // 2 without a response are the 4 failing, and 4 less 1 unverified leaves 3 broken. The bar's
  // label is 2 of 7, 28.6%, rounded to 29%.
  for (const char* want : {
           "<title>sitegauge report: https://site/</title>",
           "<h1><a href=\"https://site/\" rel=\"noreferrer\">https://site/</a></h1>",
           "<div class=\"figure\"><b>4</b><span>Crawled URLs</span></div>",
           "<div class=\"figure\"><b>7</b><span>Links checked</span></div>",
           "<a class=\"figure bad\" href=\"#broken\"><b>3</b><span>Broken "
           "links</span><small>of 4 failing: 1 unverified</small></a>",
           "<a class=\"figure bad\" href=\"#crawl-errors\"><b>1</b><span>Crawl errors</span></a>",
           "<desc id=\"chart-desc\">2 2xx, 1 3xx, 1 4xx, 1 5xx, 2 No response</desc>",
           "<text class=\"value\" x=\"600\" y=\"21\">2 \xC2\xB7 29%</text>",
           "<section class=\"list\" id=\"broken\">",
           "<button type=\"button\" data-sort=\"status\">Status</button>",
           "<section class=\"list none\" id=\"two-ways\">",
       }) {
    EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
  }
  // Nothing may follow the page's script but the closing tags, which also shows that the output
  // was not cut off.
  EXPECT_TRUE(html.ends_with("</script>\n</body>\n</html>\n"));
}

TEST(HtmlTest, AReportWithNothingCheckedSaysSo) {
  testing::Report r;
  // One crawled page and no statuses: the card turns into a plain "good" figure without a link,
  // and the empty list is still embedded as an array.
  r.Crawled = {"https://site/"};
  const std::string html = page(r.Json());
  EXPECT_NE(html.find("<p class=\"empty\">No link was checked.</p>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"figure good\"><b>0</b><span>Broken links</span></div>"),
            std::string::npos);
  EXPECT_NE(html.find("\"broken\":[]"), std::string::npos);
}

TEST(HtmlTest, TheSitemapCardsCountWhatRemainsWithTheRestBeneath) {
  // The two pages the sitemap lacks answered with errors, and one sitemap
  // entry is a crawled page written with a slash: nothing remains of either.
  testing::Report r;
  // Three crawled pages are absent from the sitemap as written: /docs, /gone and /old. Taking off
  // the one written two ways and the two error pages gives 3-1-2 = 0. The other way round only
  // /docs/ is left over, and 1-1 = 0.
  r.Crawled = {"https://site/", "https://site/docs", "https://site/gone", "https://site/old"};
  r.Sitemap = {"https://site/", "https://site/docs/"};
  r.Statuses = {{.Url = "https://site/gone", .Code = 404, .Err = ""},
                {.Url = "https://site/old", .Code = 410, .Err = ""}};
  const std::string html = page(r.Json());
  EXPECT_NE(html.find("<div class=\"figure good\"><b>0</b><span>Missing in sitemap</span><small>of "
                      "3: 1 written two ways, 2 error pages</small></div>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<div class=\"figure good\"><b>0</b><span>In sitemap not "
                      "crawled</span><small>of 1: 1 written two ways</small></div>"),
            std::string::npos)
      << html;
}

TEST(HtmlTest, TheBrokenCardCountsTheLinksOfClassBroken) {
  testing::Report refusedOnly;
  refusedOnly.Crawled = {"https://site/"};
  refusedOnly.Statuses = {{.Url = "https://site/busy", .Code = 429, .Err = ""},
                          {.Url = "https://site/no", .Code = 403, .Err = ""}};
  // A copy, so the links added below do not show up in the refusedOnly case.
  testing::Report mixed = refusedOnly;
  mixed.Statuses.push_back({.Url = "https://site/gone", .Code = 404, .Err = ""});
  mixed.Statuses.push_back(
      {.Url = "https://site/slow", .Code = 0, .Err = "context deadline exceeded"});
  // The large number is what is left of the failing links after the other classes: 9-4 = 5, 2-2 =
  // 0 and 4-2-1 = 1. At 0 the card is "good" and no longer links to the list, though links did
  // fail.
  const struct {
    const char* Label;
    std::string Json;
    const char* Card;
  } cases[] = {
      // No other host answered: their links are unverified, and the card
      // must not count them as the warning above it says.
      {"network warning", testing::OwnerSite().Json(),
       "<a class=\"figure bad\" href=\"#broken\"><b>5</b><span>Broken links</span><small>of 9 "
       "failing: 4 unverified</small></a>"},
      {"nothing of class broken", refusedOnly.Json(),
       "<div class=\"figure good\"><b>0</b><span>Broken links</span><small>of 2 failing: 2 "
       "refused or rate-limited</small></div>"},
      {"every class", mixed.Json(),
       "<a class=\"figure bad\" href=\"#broken\"><b>1</b><span>Broken links</span><small>of 4 "
       "failing: 2 refused or rate-limited, 1 unverified</small></a>"},
  };
  for (const auto& c : cases) {
    const std::string html = page(c.Json);
    EXPECT_NE(html.find(c.Card), std::string::npos) << c.Label << "\n" << html;
  }
}

TEST(HtmlTest, EmbedsEveryRowOfALargeList) {
  testing::Report r;
  // The sitemap names none of the pages added below, so all 20,000 land in one list.
  r.Sitemap = {"https://site/"};
  for (int i = 0; i < 20000; ++i) r.Crawled.push_back(sitegauge::Format("https://site/p%05d", i));
  const std::string html = page(r.Json());
  const std::string data = dataOf(html);
  // The opening quote and the "p" tie the match to the start of a page's URL. An exact count fails
  // both when rows are dropped and when a list is embedded twice.
  EXPECT_EQ(count(data, "\"https://site/p"), 20000U);
  EXPECT_NE(html.find("<span class=\"count\">20,000</span>"), std::string::npos);
}

TEST(HtmlTest, TextsFromTheSiteCannotBreakOut) {
  // Texts for the different places a URL can end up in: script content, a comment, quoted
  // attributes, a link's target and a JavaScript string.
  const std::vector<std::string> hostile = {
      "https://h/</script><script>document.title='pwned'</script>",
      "https://h/</SCRIPT ><script>alert(1)</script>",
      "https://h/<!--<script>",
      "https://h/--><img src=x onerror=alert(1)>",
      "https://h/\"onmouseover=\"alert(1)",
      "https://h/'><svg onload=alert(1)>",
      "https://h/\xE2\x80\xA8\xE2\x80\xA9line-separators",
      "javascript:alert(document.domain)",
      "JavaScript:alert(2)",
      "data:text/html,<script>alert(3)</script>",
  };
  testing::Report r;
  r.Target = "https://h/\"><script>alert('target')</script>";
  // Spread over the crawl, the sitemap, the errors, the statuses and the outlinks, so that the
  // texts pass through the different lists of the report.
  r.Crawled = {hostile[0], hostile[7], hostile[8]};
  r.Sitemap = {hostile[5], hostile[6], hostile[9]};
  r.CrawlErrors = {{hostile[0], "</script><script>alert('crawl error')</script>"}};
  for (const std::string& url : hostile) {
    r.Statuses.push_back({.Url = url, .Code = 0, .Err = "Get \"" + url + "\": <b>refused</b> -->"});
  }
  r.Outlinks = {{hostile[7], {hostile.begin(), hostile.end()}},
                {hostile[1], {hostile[2], hostile[3]}}};
  const std::string html = page(r.Json());

  // Tag names ignore case in HTML, so "</SCRIPT" has to be counted too.
  std::string lower = AsciiLower(html);
  // The data element and the page's own script: nothing else opens or ends one.
  EXPECT_EQ(count(lower, "<script"), 2U);
  EXPECT_EQ(count(lower, "</script"), 2U);
  EXPECT_EQ(count(html, "<!--"), 0U);
  EXPECT_EQ(count(lower, "<img"), 0U);
  EXPECT_EQ(count(lower, "<svg"), 2U);  // the chart's, wide and narrow
  const std::string data = dataOf(html);
  // Inside the data the word "onerror" is legitimate text, so it is looked for only in the rest of
  // the page.
  std::string outside = html;
  outside.erase(outside.find(data), data.size());
  EXPECT_EQ(count(AsciiLower(outside), "onerror"), 0U);
  // With neither bracket in the data, no tag or comment can begin there, whatever the texts say.
  // The check at the end shows that they still decode to the original characters.
  EXPECT_EQ(count(data, "<"), 0U);
  EXPECT_EQ(count(data, ">"), 0U);
  // Only http and https links.
  for (std::size_t at = html.find("href=\""); at != std::string::npos;
       at = html.find("href=\"", at + 1)) {
    const std::string_view value = std::string_view(html).substr(at + 6, 8);
    const bool web =
        value.starts_with("http://") || value.starts_with("https://") || value.starts_with("#");
    EXPECT_TRUE(web) << html.substr(at, 60);
  }
  // Quotes stay as they are in the title's text, but must be escaped in the attribute checked
  // next, where they would end the value.
  EXPECT_NE(
      html.find(
          "<title>sitegauge report: https://h/\"&gt;&lt;script&gt;alert('target')&lt;/script&gt;"
          "</title>"),
      std::string::npos);
  EXPECT_NE(
      html.find(
          "<h1><a "
          "href=\"https://h/&quot;&gt;&lt;script&gt;alert(&#39;target&#39;)&lt;/script&gt;\""),
      std::string::npos);
  // Nothing is lost: the data holds every text as it was.
  const std::set<std::string> embedded = stringsOf(dataOf(html));
  for (const std::string& url : hostile) {
    EXPECT_EQ(embedded.count(url), 1U) << url;
    EXPECT_EQ(embedded.count("Get \"" + url + "\": <b>refused</b> -->"), 1U) << url;
  }
  EXPECT_EQ(embedded.count("</script><script>alert('crawl error')</script>"), 1U);
}

}  // namespace
}  // namespace sitegauge::viewer
