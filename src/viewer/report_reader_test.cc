/*
 * Feeds report texts held in memory through a JsonReader into ReadReport and checks the findings,
 * or the exact message of the failure. Most documents are built with testing::Report and its
 * Json(); the rest are written out by hand to get an order or a mistake that the builder does not
 * give. The read helper sets how large the pieces and the buffer are, so a test can make names and
 * texts fall across their edges. Findings are compared as plain strings, through brokenLines and
 * texts.
 */
#include "viewer/report_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/report_testing.h"
#include "viewer/classify.h"

namespace sitegauge::viewer {
namespace {

// The reader, and often the JSON string passed in, are gone by the time the caller looks at the
// result, so the views in Findings must not point into either. The defaults of 1 MiB are larger
// than each of the short documents; tests about splitting pass smaller sizes.
ReadResult read(std::string_view json, std::size_t piece = 1 << 20, std::size_t buffer = 1 << 20) {
  JsonReader reader(TextSource(json, piece), "report.json", buffer);
  return ReadReport(reader);
}

// Copies the views into strings, because a vector of views has no comparison with the vectors of
// strings the tests expect.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// A broken link as "STATUS URL <- PAGE PAGE", the shape the README's jq line prints.
std::vector<std::string> brokenLines(const Findings& f) {
  std::vector<std::string> out;
  for (const BrokenLink& b : f.Broken) {
    std::string line = std::to_string(b.StatusCode) + " " + std::string(b.URL);
    if (!b.Error.empty()) line += " (" + std::string(b.Error) + ")";
    line += " <-";
    // Sources holds indexes into Pages. Printing the page's text instead keeps the comparison free
    // of the numbering, which may differ when the members come in another order.
    for (const std::uint32_t page : b.Sources) line += " " + std::string(f.Pages[page]);
    out.push_back(line);
  }
  return out;
}

TEST(ReportReaderTest, KeepsWhatTheViewsShow) {
  const ReadResult got = read(testing::SmallSite().Json());
  // An assertion, not an expectation: after a failure the findings below would mean nothing, so
  // the test stops with the reader's message.
  ASSERT_FALSE(got.Failure) << got.Failure->Message;
  const Findings& f = got.Report;
  EXPECT_EQ(f.Target, "https://site/");
  EXPECT_EQ(f.CrawledCount, 4U);
  EXPECT_EQ(f.SitemapCount, 4U);
  // The class counts below add up to this figure: 2 + 1 + 1 + 1 + 2 + 0 = 7.
  EXPECT_EQ(f.CheckedCount, 7U);
  // 2xx, 3xx, 4xx, 5xx, no response, other.
  EXPECT_EQ(f.ByClass, (std::array<std::uint64_t, kStatusClassCount>{2, 1, 1, 1, 2, 0}));
  // By status with no response last, then by URL; each link's pages sorted.
  EXPECT_EQ(brokenLines(f),
            (std::vector<std::string>{
                "404 https://site/gone <- https://site/ https://site/a",
                "500 https://site/oops <- https://site/b",
                "0 https://other.example/x (Get \"https://other.example/x\": connection "
                "refused) <- https://site/a",
                "0 https://site/down (Get \"https://site/down\": EOF) <- https://site/",
            }));
  // Checked before the first entry is read, since indexing an empty list is undefined.
  ASSERT_EQ(f.CrawlErrors.size(), 1U);
  EXPECT_EQ(f.CrawlErrors[0].URL, "https://site/down");
  EXPECT_EQ(f.CrawlErrors[0].Message, "Get \"https://site/down\": EOF");
  // This URL is also the crawl error above: the reader keeps the report's list as it stands and
  // does not take failed pages out of it.
  EXPECT_EQ(texts(f.MissingInSitemap), std::vector<std::string>{"https://site/down"});
  EXPECT_EQ(texts(f.InSitemapNotCrawled), std::vector<std::string>{"https://site/orphan"});
  // Only pages that carry a broken link are kept of the link graph.
  EXPECT_EQ(f.Pages.size(), 3U);
}

TEST(ReportReaderTest, ReadsTheSameFindingsWhateverTheLayoutAndOrder) {
  const std::string json = testing::SmallSite().Json();
  // The same document with its members sorted by name (as `jq -S` writes it)
  // puts linkSources before linkStatuses; compacted onto one line (`jq -c`);
  // with a member the report does not have, also inside a status.
  const std::string sorted =
      "{\"crawlErrors\":{\"https://site/down\":\"Get \\\"https://site/down\\\": EOF\"},"
      "\"crawledUrls\":[\"https://site/\",\"https://site/a\",\"https://site/b\",\"https://site/"
      "down\"],"
      "\"extra\":{\"nested\":[1,{\"x\":null}]},"
      "\"inSitemapNotCrawled\":[\"https://site/orphan\"],"
      "\"linkSources\":{\"https://other.example/x\":[\"https://site/a\"],\"https://site/"
      "\":[\"https://site/a\"],"
      "\"https://site/a\":[\"https://site/\"],\"https://site/b\":[\"https://site/\"],"
      "\"https://site/down\":[\"https://site/\"],\"https://site/gone\":[\"https://site/\",\"https:/"
      "/site/a\"],"
      "\"https://site/oops\":[\"https://site/b\"]},"
      "\"linkStatuses\":["
      "{\"ok\":false,\"statusCode\":404,\"url\":\"https://site/gone\"},"
      "{\"ok\":true,\"statusCode\":200,\"url\":\"https://site/\"},"
      "{\"ok\":true,\"statusCode\":200,\"url\":\"https://site/a\"},"
      "{\"ok\":true,\"statusCode\":301,\"url\":\"https://site/b\",\"redirected\":true},"
      "{\"error\":\"Get \\\"https://other.example/x\\\": connection refused\",\"ok\":false,"
      "\"statusCode\":0,\"url\":\"https://other.example/x\"},"
      "{\"error\":\"Get \\\"https://site/down\\\": EOF\",\"ok\":false,\"statusCode\":0,"
      "\"url\":\"https://site/down\"},"
      "{\"ok\":false,\"statusCode\":500,\"url\":\"https://site/oops\"}],"
      "\"missingInSitemap\":[\"https://site/down\"],"
      "\"pageOutlinks\":{},"
      "\"sitemapUrls\":[\"https://site/\",\"https://site/a\",\"https://site/b\",\"https://site/"
      "orphan\"],"
      "\"target\":\"https://site/\"}";
  // The reference is the builder's own layout, read with the default sizes; the sorted text must
  // give the same findings at each piece size.
  const ReadResult want = read(json);
  ASSERT_FALSE(want.Failure);
  // Pieces of one byte put an edge between every two bytes, 13 bytes put edges at shifting places,
  // and 1 MiB hands the text over at once. The buffer stays at 64 bytes throughout, far less than
  // the document, so linkSources cannot simply wait in it for linkStatuses.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
    const ReadResult got = read(sorted, piece, 64);
    ASSERT_FALSE(got.Failure) << got.Failure->Message;
    EXPECT_EQ(brokenLines(got.Report), brokenLines(want.Report)) << "pieces of " << piece;
    EXPECT_EQ(got.Report.ByClass, want.Report.ByClass);
    EXPECT_EQ(got.Report.CheckedCount, want.Report.CheckedCount);
    EXPECT_EQ(texts(got.Report.InSitemapNotCrawled), texts(want.Report.InSitemapNotCrawled));
  }
}

// Texts far longer than the reader's buffer and than the start of a name
// that the reader holds to look it up: three broken URLs alike for that
// start and beyond (one a prefix of another) are told apart, each page and
// text kept whole.
TEST(ReportReaderTest, KeepsLongTextsWholeAndTellsLongNamesApart) {
  // 3 << 16 is 196,608 characters, 48 times the smaller buffer of 4096 used below.
  const std::string run(3 << 16, 'a');
  // These two have the same length and differ in their last byte alone, so neither the start of
  // the name nor its size can tell them apart; c, one byte shorter, differs from them by size.
  const std::string a = "https://site/x" + run + "1", b = "https://site/x" + run + "2";
  const std::string c = "https://site/x" + run;
  const std::string okLink = "https://site/ok" + std::string(3 << 16, 'o');
  const std::string longPage = "https://site/p" + std::string(3 << 16, 'p');
  const std::string failed = "https://site/e" + std::string(3 << 16, 'q');
  const std::string other = "https://other.example/y";
  // The error of a link status must come back whole, whereas a long crawl error may be cut down to
  // its cause, as the next test shows.
  const std::string error = "Get \"https://other.example/" + std::string(3 << 16, 'e') +
                            "\": dial tcp: lookup other.example: no such host";
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/a", longPage};
  r.CrawlErrors = {{failed, "EOF " + std::string(3 << 16, 'r')}};
  r.Statuses = {{.Url = "https://site/", .Code = 200, .Err = ""},
                {.Url = "https://site/a", .Code = 200, .Err = ""},
                {.Url = okLink, .Code = 200, .Err = ""},
                {.Url = a, .Code = 404, .Err = ""},
                {.Url = b, .Code = 410, .Err = ""},
                {.Url = c, .Code = 500, .Err = ""},
                {.Url = other, .Code = 0, .Err = error}};
  // Links are given here by page, while the expected lines list pages by link. The three long
  // broken URLs stand on three different pages, so taking one name for another would show up as a
  // wrong page.
  r.Outlinks = {{"https://site/", {b, okLink}}, {"https://site/a", {a}}, {longPage, {c, other}}};
  const std::string json = r.Json();
  // The statuses all differ, so this order follows from them alone (404, 410, 500, then no
  // response) and not from how the long URLs compare.
  const std::vector<std::string> want = {
      "404 " + a + " <- https://site/a",
      "410 " + b + " <- https://site/",
      "500 " + c + " <- " + longPage,
      "0 " + other + " (" + error + ") <- " + longPage,
  };
  // With 4096 bytes no long text fits the buffer; with 1 MiB each one fits, but the document,
  // which holds at least eight of them, still does not. Pieces of 1000 bytes spread each long text
  // over about 197 pieces.
  for (const std::size_t buffer : {std::size_t{4096}, std::size_t{1} << 20}) {
    const ReadResult got = read(json, 1000, buffer);
    ASSERT_FALSE(got.Failure) << got.Failure->Message;
    EXPECT_EQ(brokenLines(got.Report), want) << "a buffer of " << buffer;
    ASSERT_EQ(got.Report.CrawlErrors.size(), 1U);
    EXPECT_EQ(got.Report.CrawlErrors[0].URL, failed);
    EXPECT_EQ(got.Report.CrawlErrors[0].Message, "EOF " + std::string(3 << 16, 'r'));
    // Counts the working links too, among them the long one that is otherwise not kept.
    EXPECT_EQ(got.Report.CheckedCount, 7U);
  }
}

// Of a crawl error only its cause is shown, so of a long message only that
// is kept: the same cause, however the message falls across the buffer.
TEST(ReportReaderTest, KeepsOfALongCrawlErrorItsCause) {
  // The URL ends in a backslash, a quote and a q. That quote is escaped and does not close the
  // URL; a search that stopped there would take the wrong text for the cause.
  const std::string url = "https://site/" + std::string(3 << 16, 'u') + "\\\"q";
  const std::string longText(3 << 16, 't');
  struct Row {
    const char* Label;
    std::string Message;
    std::string Cause;   // CauseOf what is kept
    std::size_t AtMost;  // bytes kept
  };
  // AtMost shows how much may stay. In the first row a message of more than 196,000 bytes shrinks
  // to 16 or fewer. In the third, the start of the message up to the cause is 21 bytes, within the
  // 32 allowed on top of the cause. A URL that never closes has no cause to find, so the first
  // 65,536 bytes of the message are kept.
  const Row rows[] = {
      {"a request's long URL", "Get \"" + url + "\": EOF", "EOF", 16},
      {"a HEAD request's", "Head \"" + url + "\": dial tcp: i/o timeout", "dial tcp: i/o timeout",
       40},
      {"a long cause after a short URL", "Get \"https://site/\": " + longText, longText,
       longText.size() + 32},
      {"a long message of another shape", "EOF " + longText, "EOF " + longText,
       longText.size() + 4},
      {"a URL that never closes", "Get \"" + longText, ("Get \"" + longText).substr(0, 1 << 16),
       1 << 16},
      {"a short message", "Get \"https://site/x\": EOF", "EOF", 40},
  };
  for (const Row& row : rows) {
    testing::Report r;
    r.Crawled = {"https://site/"};
    r.CrawlErrors = {{"https://site/e", row.Message}};
    const std::string json = r.Json();
    // The short message has 25 bytes, so a buffer of 16 splits even that one.
    for (const std::size_t buffer : {std::size_t{16}, std::size_t{4096}, std::size_t{1} << 20}) {
      const ReadResult got = read(json, 1000, buffer);
      ASSERT_FALSE(got.Failure) << got.Failure->Message;
      ASSERT_EQ(got.Report.CrawlErrors.size(), 1U);
      const std::string_view kept = got.Report.CrawlErrors[0].Message;
      // What is kept need not be the cause itself, only a text from which CauseOf, the function
      // the views use, gets the same cause.
      EXPECT_EQ(CauseOf(kept), row.Cause) << row.Label << ", a buffer of " << buffer;
      EXPECT_LE(kept.size(), row.AtMost) << row.Label;
      // A message of up to 65,536 bytes must come back unchanged. Of these rows only the short
      // message is small enough to be held to it.
      if (row.Message.size() <= 1 << 16) {
        EXPECT_EQ(kept, row.Message) << row.Label;
      }
    }
  }
}

TEST(ReportReaderTest, ANullStatusListAndEmptyListsAreAReport) {
  testing::Report empty;
  // The spaces must come back too: the target is not trimmed.
  empty.Target = " padded target ";
  const ReadResult got = read(empty.Json());
  ASSERT_FALSE(got.Failure) << got.Failure->Message;
  EXPECT_EQ(got.Report.Target, " padded target ");
  EXPECT_EQ(got.Report.CheckedCount, 0U);
  EXPECT_TRUE(got.Report.Broken.empty());
  EXPECT_TRUE(got.Report.MissingInSitemap.empty());
}

TEST(ReportReaderTest, RefusesWhatIsNotAReport) {
  struct Row {
    const char* Label;
    std::string Json;
    std::string Want;
  };
  // The rows below are edits of this text and name lines and columns in it, so a change to
  // SmallSite or to the layout Json() writes moves the expected positions.
  const std::string base = testing::SmallSite().Json();
  // Changes the first match only, in a copy. When the text to replace is not there, the
  // expectation names it and std::string::replace then throws, so a row that no longer fits the
  // base cannot pass unnoticed.
  const auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = base;
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
  };
  // Positions count from 1. A wrong type points at the value found, and a repeated member at its
  // second name: column 17 in the row with two targets. A missing member is known only once its
  // object closes, so the position is that of the closing brace, as in 4:1 for the other JSON
  // object. The last row cuts the text at half its length, which falls inside a URL.
  const std::vector<Row> rows = {
      {"an array", "[1, 2]", "report.json:1:1: expected an object, found '['"},
      {"HTML", "<!DOCTYPE html>", "report.json:1:1: expected an object, found '<'"},
      {"another JSON object", "{\n  \"name\": \"package\",\n  \"version\": 1\n}\n",
       "report.json:4:1: not a sitegauge report: it has no \"target\" member"},
      {"no link sources", replace("  \"linkSources\"", "  \"linkSourcez\""),
       "report.json:103:1: not a sitegauge report: it has no \"linkSources\" member"},
      {"a member twice", "{\"target\": \"a\", \"target\": \"b\"}",
       "report.json:1:17: the member \"target\" appears twice"},
      {"a list that is an object", replace("\"crawledUrls\": [", "\"crawledUrls\": {"),
       "report.json:3:18: in \"crawledUrls\": expected an array, found '{'"},
      {"a number for a URL",
       replace("\"https://site/b\",\n    \"https://site/down\"", "7,\n    \"x\""),
       "report.json:6:5: in \"crawledUrls\": expected a string, found '7'"},
      {"a status code as text", replace("\"statusCode\": 404", "\"statusCode\": \"404\""),
       "report.json:21:21: in \"linkStatuses\": expected an integer, found '\"'"},
      {"a status without ok",
       replace(",\n      \"ok\": false\n    },\n    {\n      \"url\": \"https://site/\"",
               "\n    },\n    {\n      \"url\": \"https://site/\""),
       "report.json:22:5: in \"linkStatuses\": a link status without \"ok\""},
      {"a source that is not a list",
       replace("\"https://site/oops\": [\n      \"https://site/b\"\n    ]",
               "\"https://site/oops\": \"https://site/b\""),
       "report.json:93:26: in \"linkSources\": expected an array, found '\"'"},
      {"cut short", base.substr(0, base.size() / 2),
       "report.json:49:36: in \"linkStatuses\": the document ends inside a string"},
  };
  for (const Row& row : rows) {
    const ReadResult got = read(row.Json);
    ASSERT_TRUE(got.Failure) << row.Label;
    EXPECT_EQ(got.Failure->Message, row.Want) << row.Label << ":\n" << row.Json;
  }
}

}  // namespace
}  // namespace sitegauge::viewer
