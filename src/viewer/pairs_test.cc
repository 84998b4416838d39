/*
 * Checks the page keys and the pairing built on them. The first test compares URLs two at a time
 * through PageKey and HowTheyDiffer; the others pass whole lists to PairDifferences and look at
 * the groups and at what is left over. The expected phrases are compared as exact text, so their
 * wording and order are fixed here too.
 */
#include "viewer/pairs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::viewer {
namespace {

TEST(PairsTest, OnePageWrittenTwoWays) {
  struct Row {
    const char* A;
    const char* B;
    const char* How;  // nullptr: two different pages
  };
  // The rows with a phrase must share a key, and those with nullptr must not. Several of the
  // latter come close to a rule without meeting it, such as "index.htm" or port 443 under http.
  const Row rows[] = {
      {"https://h/docs", "https://h/docs/", "trailing slash"},
      {"https://h/", "https://h", "trailing slash"},
      {"https://h/docs", "https://h/docs/index.html", "index.html"},
      {"https://h/docs/", "https://h/docs/index.html", "index.html"},
      {"https://h/", "https://h/index.html", "index.html"},
      // The link rules clean a bare origin's path to "/.".
      {"https://h/.", "https://h/", "trailing \"/.\""},
      {"http://h:80/a", "http://h/a", "default port"},
      {"https://h:443/a", "https://h/a", "default port"},
      {"https://h:/a", "https://h/a", "default port"},
      {"https://h/caf%c3%a9", "https://h/caf%C3%A9", "percent-escapes"},
      {"https://h/%7euser?q=%2f", "https://h/~user?q=%2F", "percent-escapes"},
      {"http://h/a", "https://h/a", "http and https"},
      {"HTTPS://h/a", "https://h/a", "letter case of the scheme"},
      {"https://WWW.Example.org/a", "https://www.example.org/a", "letter case of the host"},
      {"http://h:80/docs/", "https://h/docs", "trailing slash, default port, http and https"},
      {"https://[::1]:443/", "https://[::1]/", "default port"},
      {"https://u@h/a", "https://u@h/a/", "trailing slash"},
      // Different pages.
      {"https://h/a", "https://h/A", nullptr},
      {"https://h/a", "https://h/a?x", nullptr},
      {"https://h/a%2Fb", "https://h/a/b", nullptr},  // an escaped slash is not a slash
      {"https://h/docs/index.htm", "https://h/docs", nullptr},
      {"https://h/a", "https://h/a#top", nullptr},
      {"http://h:443/a", "https://h/a", nullptr},  // 443 is not http's default port
      {"https://h:8443/a", "https://h/a", nullptr},
      {"https://h/a", "https://g/a", nullptr},
      {"ftp://h/a", "ftp://h/a/", nullptr},
      {"mailto:someone@h", "https://h/", nullptr},
  };
  for (const Row& row : rows) {
    if (row.How == nullptr) {
      EXPECT_NE(PageKey(row.A), PageKey(row.B)) << row.A << " and " << row.B;
      // HowTheyDiffer describes spellings of one page, so it is not asked about two different
      // pages.
      continue;
    }
    EXPECT_EQ(PageKey(row.A), PageKey(row.B)) << row.A << " and " << row.B;
    EXPECT_EQ(HowTheyDiffer(row.A, row.B), row.How) << row.A << " and " << row.B;
    // Swapping the arguments must give the same phrases in the same order.
    EXPECT_EQ(HowTheyDiffer(row.B, row.A), row.How) << row.B << " and " << row.A;
  }
  // Not a web URL: only the text itself.
  EXPECT_EQ(PageKey("mailto:x"), PageKey("mailto:x"));
  // The key of the web URL is itself "//h/a". The bare text "//h/a" gets the key "!//h/a", and
  // without that mark the two would be equal.
  EXPECT_NE(PageKey("//h/a"), PageKey("https://h/a"));
}

// The lists cover a crawled URL with two sitemap spellings, two crawled spellings of one sitemap
// entry, and entries on both sides without a partner.
TEST(PairsTest, SetsPairsApartFromTheRealDifferences) {
  const std::vector<std::string_view> missing = {
      "http://h/blog",           // the sitemap has http and https spellings with a slash
      "https://h/careers/jobs",  // a real difference
      "https://h/docs",          // the sitemap has /docs/
      "https://h/docs/index.html",
      "https://h/z",
  };
  const std::vector<std::string_view> notCrawled = {
      "http://h/blog/", "https://h/blog/", "https://h/docs/", "https://h/old", "https://h/y",
  };
  const Differences d = PairDifferences(missing, notCrawled);
  // Stops the test on a wrong count, because the lines below index into Pairs.
  ASSERT_EQ(d.Pairs.size(), 2U);
  // The groups follow the order of the crawled list, so the blog, its first entry, comes before
  // the docs.
  EXPECT_EQ(d.Pairs[0].Crawled, (std::vector<std::string_view>{"http://h/blog"}));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(d.Pairs[0].Sitemap,
            (std::vector<std::string_view>{"http://h/blog/", "https://h/blog/"}));
  EXPECT_EQ(d.Pairs[0].How, "trailing slash, http and https");
  EXPECT_EQ(d.Pairs[1].Crawled,
            (std::vector<std::string_view>{"https://h/docs", "https://h/docs/index.html"}));
  EXPECT_EQ(d.Pairs[1].Sitemap, (std::vector<std::string_view>{"https://h/docs/"}));
  // "/docs" against "/docs/" adds the slash and "/docs/index.html" against "/docs/" adds
  // index.html, so the group names both although neither comparison does.
  EXPECT_EQ(d.Pairs[1].How, "trailing slash, index.html");
  EXPECT_EQ(d.MissingInSitemap,
            (std::vector<std::string_view>{"https://h/careers/jobs", "https://h/z"}));
  EXPECT_EQ(d.InSitemapNotCrawled, (std::vector<std::string_view>{"https://h/old", "https://h/y"}));
}

TEST(PairsTest, WithOneListEmptyNothingPairs) {
  // Both texts have the key "//h/a", so they would share a group if entries of one list were
  // compared with each other.
  const std::vector<std::string_view> some = {"https://h/a", "https://h/a/"};
  const Differences onlyMissing = PairDifferences(some, {});
  EXPECT_TRUE(onlyMissing.Pairs.empty());
  EXPECT_EQ(onlyMissing.MissingInSitemap, some);
  const Differences onlyNotCrawled = PairDifferences({}, some);
  EXPECT_EQ(onlyNotCrawled.InSitemapNotCrawled, some);
  // Two spellings in the same list are two entries of it, not a pair.
  const Differences same = PairDifferences(some, std::vector<std::string_view>{"https://h/b"});
  EXPECT_TRUE(same.Pairs.empty());
  EXPECT_EQ(same.MissingInSitemap, some);
}

}  // namespace
}  // namespace sitegauge::viewer
