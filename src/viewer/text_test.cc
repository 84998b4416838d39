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
  expectSameText(
      "Target: https://site/\n"
      "\n"
      "Crawled URLs: 4\n"
      "Sitemap URLs: 4\n"
      "Links checked: 7\n"
      "Broken links: 4\n"
      "Crawl errors: 1\n"
      "Missing in sitemap: 1\n"
      "In sitemap not crawled: 1\n"
      "\n"
      "Broken links (4)\n"
      "  404  https://site/gone\n"
      "       linked from https://site/\n"
      "                   https://site/a\n"
      "  500  https://site/oops\n"
      "       linked from https://site/b\n"
      "  ---  https://other.example/x\n"
      "       no response: Get \"https://other.example/x\": connection refused\n"
      "       linked from https://site/a\n"
      "  ---  https://site/down\n"
      "       no response: Get \"https://site/down\": EOF\n"
      "       linked from https://site/\n"
      "\n"
      "Crawl errors (1)\n"
      "  https://site/down\n"
      "       Get \"https://site/down\": EOF\n"
      "\n"
      "Missing in sitemap (1)\n"
      "  https://site/down\n"
      "\n"
      "In sitemap not crawled (1)\n"
      "  https://site/orphan\n",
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
      "Missing in sitemap: 2\n"
      "In sitemap not crawled: 2\n"
      "One page written two ways: 1\n"
      "\n"
      "Missing in sitemap (1)\n"
      "  (of the report's 2: 1 written two ways, listed under One page written two ways)\n"
      "  https://site/new\n"
      "\n"
      "In sitemap not crawled (1)\n"
      "  (of the report's 2: 1 written two ways, listed under One page written two ways)\n"
      "  https://site/old\n"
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
  EXPECT_NE(plain.find("  404  https://site/\\x1b[2J\\x1b]0;owned\\x07\n"
                       "       linked from https://site/\\x0a  404  fake line\n"),
            std::string::npos)
      << plain;

  const std::string coloured = text(r.Json(), true);
  EXPECT_NE(coloured.find("\x1b[1mBroken links (5)\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("  \x1b[33m404\x1b[0m  https://site/gone"), std::string::npos)
      << coloured;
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
  EXPECT_NE(out.find("  404  https://site/gone\n"
                     "       linked from https://site/p0\n"
                     "                   https://site/p1\n"
                     "                   https://site/p2\n"
                     "                   https://site/p3\n"
                     "                   https://site/p4\n"
                     "                   and 3 more pages\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Missing in sitemap (1)\n"
                     "  (of the report's 2: 1 answered with an error, listed under Error pages)\n"
                     "  https://site/new\n"
                     "\n"
                     "Error pages (1)\n"
                     "  404  https://site/gone\n"
                     "       crawled, not in the sitemap\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace sitegauge::viewer
