// The CI formats: a hostile URL stays inside its cell, element or field, and
// the Markdown summary stays short whatever the report's size. Real
// consumers (cmark-gfm, junitparser, Python's csv) read them in the
// program's tests.
#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"
#include "testing/report_testing.h"
#include "viewer/classify.h"
#include "viewer/cli.h"
#include "viewer/escape.h"
#include "viewer/render_testing.h"

namespace sitegauge::viewer {
namespace {

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

using Form = Format;

std::string render(const std::string& json, Form form) {
  const ReadForTest read(json);
  EXPECT_FALSE(read.Read.Failure) << read.Read.Failure->Message;
  return RenderForTest(read.View(), form);
}

TEST(EscapeForFormatsTest, EachFormatKeepsItsStructure) {
  const std::string text = "a|b`c<d>e\nf\"g,h&i\x01j\xFFk\\l";
  struct Row {
    std::string Label;
    void (*Append)(std::string*, std::string_view);
    std::string Want;
  };
  const Row rows[] = {
      {"markdown", AppendMarkdownText,
       "a\\|b\\`c\\<d\\>e\xEF\xBF\xBD"
       "f\"g,h\\&i\xEF\xBF\xBDj\xEF\xBF\xBDk\\\\l"},
      {"xml text", AppendXmlText, "a|b`c&lt;d&gt;e\nf\"g,h&amp;i\xEF\xBF\xBDj\xEF\xBF\xBDk\\l"},
      {"xml attribute", AppendXmlAttribute,
       "a|b`c&lt;d&gt;e&#10;f&quot;g,h&amp;i\xEF\xBF\xBDj\xEF\xBF\xBDk\\l"},
      {"csv", AppendCsvField, "\"a|b`c<d>e\nf\"\"g,h&i\xEF\xBF\xBDj\xEF\xBF\xBDk\\l\""},
  };
  for (const Row& row : rows) {
    std::string out;
    row.Append(&out, text);
    EXPECT_EQ(out, row.Want) << row.Label;
  }
  std::string code;
  AppendMarkdownCode(&code, "`a|b``c\n");
  EXPECT_EQ(code, "``` `a\\|b``c\xEF\xBF\xBD ```");
  code.clear();
  AppendMarkdownCode(&code, "https://site/<x>&y");
  EXPECT_EQ(code, "`https://site/<x>&y`");
  std::string plain;
  AppendCsvField(&plain, "https://site/a b");
  EXPECT_EQ(plain, "https://site/a b") << "quoted only where it must be";

  // What XML 1.0 cannot hold, and cells a spreadsheet would run.
  struct Case {
    std::string Label;
    void (*Append)(std::string*, std::string_view);
    std::string In;
    std::string Want;
  };
  const Case cases[] = {
      {"U+FFFE in xml text", AppendXmlText,
       "a\xEF\xBF\xBE"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"U+FFFF in an xml attribute", AppendXmlAttribute, "\xEF\xBF\xBF", "\xEF\xBF\xBD"},
      {"U+FFFD stays", AppendXmlText, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a lone surrogate", AppendXmlText, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a carriage return", AppendXmlText, "a\rb", "a&#13;b"},
      {"a C0 control", AppendXmlAttribute, "\x1B[1m", "\xEF\xBF\xBD[1m"},
      {"U+FFFE in csv", AppendCsvField, "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
      {"=formula", AppendCsvField, "=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
      {"+formula", AppendCsvField, "+1", "\"'+1\""},
      {"-formula", AppendCsvField, "-2+3", "\"'-2+3\""},
      {"@formula", AppendCsvField, "@SUM(A1)", "\"'@SUM(A1)\""},
      {"tab first", AppendCsvField, "\t=1", "\"'\t=1\""},
      {"carriage return first", AppendCsvField, "\r=1", "\"'\r=1\""},
      {"= later is text", AppendCsvField, "a=b", "a=b"},
      {"quotes doubled after the mark", AppendCsvField, "=\"x\"", "\"'=\"\"x\"\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    c.Append(&out, c.In);
    EXPECT_EQ(out, c.Want) << c.Label;
  }
}

TEST(FormatsTest, AHostileUrlStaysInItsPlace) {
  const std::string evil = "https://site/x|y`z<b>\n\"q\",r&amp;]]>";
  testing::Report r;
  r.Crawled = {"https://site/"};
  r.Statuses = {{.Url = evil, .Code = 404, .Err = ""}};
  r.Outlinks = {{"https://site/", {evil}}};
  const std::string md = render(r.Json(), Form::kMarkdown);
  // Every table line has exactly its cells: no bare | and no line break.
  for (std::size_t start = 0; start < md.size();) {
    const std::size_t end = md.find('\n', start);
    const std::string_view line = std::string_view(md).substr(start, end - start);
    if (line.starts_with("| broken")) {
      std::size_t bars = 0;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
          ++i;
        else if (line[i] == '|')
          ++bars;
      }
      EXPECT_EQ(bars, 5U) << line;
    }
    start = end + 1;
  }
  EXPECT_NE(md.find("``https://site/x\\|y`z<b>\xEF\xBF\xBD\"q\",r&amp;]]>``"), std::string::npos)
      << "as code:\n"
      << md;

  const std::string xml = render(r.Json(), Form::kJunit);
  EXPECT_EQ(count(xml, "<testcase classname=\"broken\""), 1U) << xml;
  EXPECT_NE(xml.find("name=\"https://site/x|y`z&lt;b&gt;&#10;&quot;q&quot;,r&amp;amp;]]&gt;\""),
            std::string::npos)
      << xml;

  const std::string csv = render(r.Json(), Form::kCsv);
  EXPECT_EQ(
      csv,
      "class,site,status,url,error,source,cause\r\n"
      "broken,other site,404,\"https://site/x|y`z<b>\n\"\"q\"\",r&amp;]]>\",,https://site/,Not "
      "Found\r\n");
}

TEST(FormatsTest, MarkdownStaysWithinGithubsSummaryLimit) {
  // Many broken links with long URLs on many pages: every table is cut.
  testing::Report r;
  r.Crawled = {"https://site/"};
  const std::string longPath(5000, 'p');
  for (int i = 0; i < 3000; ++i) {
    const std::string url = "https://site/" + longPath + std::to_string(i);
    r.Statuses.push_back({.Url = url, .Code = 404, .Err = ""});
    r.Statuses.push_back({.Url = "https://other" + std::to_string(i) + ".example/" + longPath,
                          .Code = 0,
                          .Err = "Get \"https://x/\": dial tcp 1.2.3.4:443: connect: connection "
                                 "refused" +
                                 longPath});
    r.Crawled.push_back(url);
    r.Sitemap.push_back("https://site/orphan/" + longPath + std::to_string(i));
    for (int p = 0; p < 4; ++p)
      r.Outlinks["https://site/" + longPath + "/page" + std::to_string(p)].push_back(url);
  }
  const std::string md = render(r.Json(), Form::kMarkdown);
  EXPECT_LT(md.size(), 1U << 20);
  EXPECT_NE(md.find("_and 2950 more_"), std::string::npos);
  // None of the 3000 other hosts answered: their links are unverified.
  EXPECT_NE(md.find("| Broken | 3000 | 0 |"), std::string::npos) << md.substr(0, 400);
  EXPECT_NE(md.find("| Unverified | 0 | 3000 |"), std::string::npos) << md.substr(0, 400);
}

// The table is the one list of formats: the parser finds each by its name,
// the usage text names each, and each writes a report with and without the
// marks of --fail-on.
TEST(FormatTableTest, EveryFormatIsParsedListedAndWritten) {
  testing::Report r = testing::SmallSite();
  const ReadForTest read(r.Json());
  ASSERT_FALSE(read.Read.Failure);
  FailOn all;
  ASSERT_TRUE([&] {
    std::string bad;
    return ParseFailOn("all", &all, &bad);
  }());
  // The usage text as words, its lines wrapped anywhere.
  std::string usage;
  for (const char c : Usage()) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!usage.empty() && usage.back() != ' ')) usage.push_back(space ? ' ' : c);
  }
  std::string names;
  for (const FormatEntry& e : Formats()) {
    EXPECT_EQ(FindFormat(e.Name), &e) << e.Name;
    EXPECT_EQ(&EntryOf(e.Form), &e) << e.Name;
    EXPECT_NE(usage.find(std::string(e.Name) + " (" + std::string(e.Blurb)), std::string::npos)
        << e.Name;
    EXPECT_TRUE(e.TakesBaseline) << e.Name;
    const std::string plain = RenderForTest(read.View(), e.Form);
    const std::string marked = RenderForTest(read.View(&all), e.Form);
    EXPECT_NE(plain.find("/gone"), std::string::npos) << e.Name;
    EXPECT_NE(marked.find("/gone"), std::string::npos) << e.Name;
    names += names.empty() ? "" : " ";
    names += e.Name;
  }
  EXPECT_EQ(names, "html text markdown junit csv");
  EXPECT_EQ(FormatNames(), "html, text, markdown, junit or csv");
  EXPECT_EQ(FindFormat("HTML"), nullptr);
  EXPECT_EQ(FindFormat(""), nullptr);
}

// A text too long to hold twice is written in pieces, byte for byte as a
// short one would be: its quotes, its ' and its characters across the cuts.
TEST(FormatsTest, ALongCsvFieldIsWrittenInPiecesAlike) {
  std::string error = "=\"";
  while (error.size() < 200000)
    error +=
        "\xC3\xA9,\xE2\x82\xAC\"\x01\xF0\x9F\x98\x80"
        "abc";
  const std::string url = "https://site/" + std::string(70000, 'u') + "\xC3\xA9";
  testing::Report r;
  r.Crawled = {"https://site/"};
  r.Statuses = {{.Url = url, .Code = 0, .Err = error}};
  r.Outlinks = {{"https://site/", {url}}, {"https://site/b", {url}}};
  const std::string csv = render(r.Json(), Form::kCsv);
  ReadForTest read(r.Json());
  std::string want = "class,site,status,url,error,source,cause\r\n";
  for (const char* page : {"https://site/", "https://site/b"}) {
    want += "unverified,this site,0,";
    AppendCsvField(&want, url);
    want += ',';
    AppendCsvField(&want, error);
    want += ',';
    want += page;
    want += ',';
    AppendCsvField(&want, ShortCause(0, read.Read.Report.Broken[0].Error));
    want += "\r\n";
  }
  EXPECT_TRUE(csv == want) << "sizes " << csv.size() << " and " << want.size();
}

// The text and the page write a long text in pieces; each comes out as its
// escape of the whole text would, multi-byte sequences and bytes that are not
// UTF-8 placed across every cut.
TEST(FormatsTest, LongTextsAreWrittenInPiecesAlike) {
  std::string error = "Get \"https://other.example/\": ";
  while (error.size() < 200000)
    error += "\xC3\xA9\x1b[2J\xE2\x80\xA8<\xF0\x9F\x98\x80\xE2\x82 \x85";
  const std::string url =
      "https://site/" + std::string(70000, 'u') + "\xE2\x82\xAC\"<" + std::string(70000, 'v');
  const std::string page = "https://site/p" + std::string(kLongText - 1, 'p') + "\xC3\xA9x";
  testing::Report r;
  r.Crawled = {"https://site/", page};
  r.Statuses = {{.Url = url, .Code = 404, .Err = ""},
                {.Url = "https://other.example/", .Code = 0, .Err = error}};
  r.Outlinks = {{page, {url, "https://other.example/"}}};
  const std::string text = render(r.Json(), Form::kText);
  const std::string html = render(r.Json(), Form::kHtml);
  std::string want;
  for (const std::string& t :
       {url.substr(std::string_view("https://site").size()), page.substr(12)}) {
    want.clear();
    AppendTerminalText(&want, t);
    EXPECT_NE(text.find(want), std::string::npos) << t.size();
  }
  // The report's writer has replaced what is not UTF-8.
  const ReadForTest read(r.Json());
  ASSERT_FALSE(read.Read.Failure);
  const std::string kept(read.Read.Report.Broken.back().Error);
  ASSERT_GT(kept.size(), 200000U);
  for (const std::string& t : {url, kept, page}) {
    want.clear();
    AppendJsonString(&want, t);
    EXPECT_NE(html.find(want), std::string::npos) << t.size();
  }
}

}  // namespace
}  // namespace sitegauge::viewer
