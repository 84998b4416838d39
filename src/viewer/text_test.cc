#include "viewer/text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/report_testing.h"
#include "viewer/render_testing.h"

namespace sitegauge::viewer {
namespace {

std::string text(const std::string& json, bool colour) {
  const ReadForTest read(json);
  EXPECT_FALSE(read.Read.Failure) << read.Read.Failure->Message;
  return RenderForTest(read.View(nullptr, colour), Format::kText);
}

void expectSameText(const std::string& want, const std::string& got) {
  EXPECT_EQ(want, got) << "want:\n" << want << "\ngot:\n" << got;
}

TEST(TextTest, ListsTheFindings) {
  // What to fix first, this site's links before other sites', and the links
  // of this site as paths.
  expectSameText(
      "Target: https://site/\n"
      "\n"
      "Crawled URLs: 4\n"
      "Sitemap URLs: 4\n"
      "Links checked: 7\n"
      "Broken links: 3 (of the report's 4 failing: 1 unverified)\n"
      "Crawl errors: 1\n"
      "Missing in sitemap: 1\n"
      "In sitemap not crawled: 1\n"
      "\n"
      "What to fix first\n"
      "                           This site  Other sites\n"
      "  Broken                           2            1\n"
      "  Refused or rate-limited          0            0\n"
      "  Unverified                       1            0\n"
      "\n"
      "Pages with the most broken links\n"
      "      1  /a  + 1 on other sites\n"
      "      1  /\n"
      "      1  /b\n"
      "\n"
      "Broken links on the most pages\n"
      "      2  /gone\n"
      "      1  /oops\n"
      "      1  https://other.example/x\n"
      "\n"
      "Failing links on this site (3)\n"
      "  404  /gone\n"
      "       linked from /\n"
      "                   /a\n"
      "  500  /oops\n"
      "       linked from /b\n"
      "  ---  /down  unverified\n"
      "       no response: connection closed early\n"
      "       linked from /\n"
      "\n"
      "Failing links on other sites (1)\n"
      "  ---  https://other.example/x\n"
      "       no response: connection refused\n"
      "       linked from /a\n"
      "\n"
      "Crawl errors (1)\n"
      "  /down\n"
      "       EOF\n"
      "\n"
      "Missing in sitemap (1)\n"
      "  /down\n"
      "\n"
      "In sitemap not crawled (1)\n"
      "  /orphan\n",
      text(testing::SmallSite().Json(), false));
}

TEST(TextTest, SetsOnePageWrittenTwoWaysApart) {
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/docs", "https://site/new"};
  r.Sitemap = {"https://site/", "https://site/docs/", "https://site/old"};
  expectSameText(
      "Target: https://site/\n"
      "\n"
      "Crawled URLs: 3\n"
      "Sitemap URLs: 3\n"
      "Links checked: 0\n"
      "Broken links: 0\n"
      "Crawl errors: 0\n"
      "Missing in sitemap: 1 (of the report's 2: 1 written two ways)\n"
      "In sitemap not crawled: 1 (of the report's 2: 1 written two ways)\n"
      "One page written two ways: 1\n"
      "\n"
      "Missing in sitemap (1)\n"
      "  (of the report's 2: 1 written two ways, listed under One page written two ways)\n"
      "  /new\n"
      "\n"
      "In sitemap not crawled (1)\n"
      "  (of the report's 2: 1 written two ways, listed under One page written two ways)\n"
      "  /old\n"
      "\n"
      "One page written two ways (1)\n"
      "  crawled  https://site/docs\n"
      "  sitemap  https://site/docs/\n"
      "           trailing slash\n",
      text(r.Json(), false));
}

TEST(TextTest, ColourOnlyWhenAskedAndTheSiteCannotAddAny) {
  testing::Report r = testing::SmallSite();
  r.Statuses.push_back({.Url = "https://site/\x1b[2J\x1b]0;owned\x07", .Code = 404, .Err = ""});
  r.Outlinks["https://site/\n  404  fake line"] = {"https://site/\x1b[2J\x1b]0;owned\x07"};
  const std::string plain = text(r.Json(), false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\x07'), std::string::npos) << plain;
  EXPECT_NE(plain.find("  404  /\\x1b[2J\\x1b]0;owned\\x07\n"
                       "       linked from /\\x0a  404  fake line\n"),
            std::string::npos)
      << plain;

  const std::string coloured = text(r.Json(), true);
  EXPECT_NE(coloured.find("\x1b[1mFailing links on this site (3)\x1b[0m"), std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("  \x1b[33m404\x1b[0m  /gone"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("  \x1b[31m500\x1b[0m"), std::string::npos) << coloured;
  // Every escape sequence is one of ours: ESC [ digits m.
  for (std::size_t at = coloured.find('\x1b'); at != std::string::npos;
       at = coloured.find('\x1b', at + 1)) {
    const std::size_t end = coloured.find('m', at);
    ASSERT_NE(end, std::string::npos);
    const std::string seq = coloured.substr(at, end - at + 1);
    EXPECT_TRUE(seq == "\x1b[0m" || seq == "\x1b[1m" || seq == "\x1b[2m" || seq == "\x1b[31m" ||
                seq == "\x1b[33m" || seq == "\x1b[35m")
        << seq.substr(1);
  }
}

TEST(TextTest, CapsThePagesOfALinkAndSetsErrorPagesApart) {
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/gone", "https://site/new"};
  r.Sitemap = {"https://site/"};
  r.Statuses = {{.Url = "https://site/gone", .Code = 404, .Err = ""}};
  for (int i = 0; i < 8; ++i)
    r.Outlinks["https://site/p" + std::to_string(i)] = {"https://site/gone"};
  const std::string out = text(r.Json(), false);
  EXPECT_NE(out.find("  404  /gone\n"
                     "       linked from /p0\n"
                     "                   /p1\n"
                     "                   /p2\n"
                     "                   /p3\n"
                     "                   /p4\n"
                     "                   and 3 more pages\n"),
            std::string::npos)
      << out;
  // The figure says what remains and where the rest went; so does the list.
  EXPECT_NE(out.find("Missing in sitemap: 1 (of the report's 2: 1 answered with an error)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Missing in sitemap (1)\n"
                     "  (of the report's 2: 1 answered with an error, listed under Error pages)\n"
                     "  /new\n"
                     "\n"
                     "Error pages (1)\n"
                     "  404  /gone\n"
                     "       crawled, not in the sitemap\n"),
            std::string::npos)
      << out;
}

TEST(TextTest, WarnsOfTheNetworkAndListsTheTemplateOnce) {
  const std::string out = text(testing::OwnerSite().Json(), false);
  expectSameText(
      "Target: https://site/\n"
      "Network: none of the 4 other hosts linked to answered at all (3 of them: no such host); "
      "the network of the machine that ran the audit is the likelier cause, so their 4 links are "
      "counted unverified, not broken.\n"
      "\n"
      "Crawled URLs: 6\n"
      "Sitemap URLs: 6\n"
      "Links checked: 15\n"
      "Broken links: 5 (of the report's 9 failing: 4 unverified)\n"
      "Crawl errors: 0\n"
      "Missing in sitemap: 1\n"
      "In sitemap not crawled: 1\n"
      "\n"
      "What to fix first\n"
      "                           This site  Other sites\n"
      "  Broken                           5            0\n"
      "  Refused or rate-limited          0            0\n"
      "  Unverified                       0            4\n"
      "\n"
      "Pages with the most broken links\n"
      "      3  /a\n"
      "      1  /b\n"
      "\n"
      "On every page (template) (1)\n"
      "  404  /footer-gone  on 6 of 6 pages\n"
      "\n"
      "Broken links on the most pages\n"
      "      6  /footer-gone\n"
      "      1  /a1\n"
      "      1  /a2\n"
      "      1  /b1\n"
      "      1  /oops\n",
      out.substr(0, out.find("\nFailing links on this site")));
  EXPECT_NE(out.find("  ---  https://h1.example/  unverified\n"
                     "       no response: no such host\n"
                     "       linked from /c\n"
                     "                   /d\n"),
            std::string::npos)
      << out;
}

TEST(TextTest, SaysWhereTheEntriesOfAListSetWhollyApartWent) {
  // Both pages the sitemap lacks answered with an error: no list is left,
  // and the figure says so.
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/gone", "https://site/old"};
  r.Sitemap = {"https://site/"};
  r.Statuses = {{.Url = "https://site/gone", .Code = 404, .Err = ""},
                {.Url = "https://site/old", .Code = 410, .Err = ""}};
  r.Outlinks["https://site/"] = {"https://site/gone", "https://site/old"};
  const std::string out = text(r.Json(), false);
  EXPECT_NE(out.find("Missing in sitemap: 0 (of the report's 2: 2 answered with an error)\n"
                     "In sitemap not crawled: 0\n"
                     "Error pages: 2\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Missing in sitemap ("), std::string::npos) << out;
  EXPECT_NE(out.find("Error pages (2)\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace sitegauge::viewer
