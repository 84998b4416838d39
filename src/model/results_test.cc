/*
 * Checks who owns the texts of the link records and that errors stay with their records. The first
 * test adds one copied and two borrowed URLs, then copies and moves the whole. The second mixes
 * failures among many successes, so that the lookup by index has gaps to cross.
 */
#include "model/results.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sitegauge {
namespace {

TEST(ResultsTest, OwnsCopiedTextsAndBorrowsCheckedUrls) {
  Results r;
  {
    const std::string url = "https://x/copied";
    const std::string err = "Head \"https://x/copied\": refused";
    r.push_back({.URL = url, .StatusCode = 0, .OK = false, .Err = err});
  }  // the record's texts are its own copies
  const std::string borrowed = "https://x/checked";
  r.AddChecked(borrowed, 200, true, "");
  // A response came, so Err is empty although OK is false.
  r.AddChecked(borrowed, 503, false, "");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (LinkStatus{.URL = "https://x/copied",
                              .StatusCode = 0,
                              .OK = false,
                              .Err = "Head \"https://x/copied\": refused"}));
  // Equal pointers, not just equal texts, show that the URL was borrowed.
  EXPECT_EQ(r.view(1).URL.data(), borrowed.data());
  EXPECT_EQ(r[2], (LinkStatus{.URL = borrowed, .StatusCode = 503, .OK = false, .Err = ""}));

  // A copy stands on its own; a move keeps the records where they are.
  Results copy = r;
  EXPECT_NE(copy.view(1).URL.data(), borrowed.data());
  EXPECT_EQ(std::vector<LinkStatus>(copy.begin(), copy.end()),
            std::vector<LinkStatus>(r.begin(), r.end()));
  const void* records = r.data();
  const Results moved = std::move(r);
  EXPECT_EQ(moved.data(), records);
  EXPECT_EQ(moved[0].URL, "https://x/copied");
}

TEST(ResultsTest, EachRecordKeepsItsOwnErrorAmongMany) {
  Results r;
  r.reserve(3000);
  std::vector<std::string> urls;
  // All URLs are built before any is lent: a growing vector would move its strings and leave the
  // records' pointers dangling.
  for (int i = 0; i < 3000; ++i) urls.push_back("https://x/" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) {
    // Records 0, 7, 14 and so on up to 2996 fail.
    const std::string err = i % 7 == 0 ? "failure " + std::to_string(i) : "";
    r.AddChecked(urls[i], err.empty() ? 200 : 0, err.empty(), err);
  }
  for (int i = 0; i < 3000; ++i) {
    const Results::View v = r.view(i);
    ASSERT_EQ(v.URL, urls[i]);
    ASSERT_EQ(v.Err, i % 7 == 0 ? "failure " + std::to_string(i) : "") << i;
    ASSERT_EQ(v.OK, i % 7 != 0) << i;
  }
}

}  // namespace
}  // namespace sitegauge
