#include "model/outlink_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace sitegauge {
namespace {

TEST(OutlinkGraphTest, KeepsEntriesInOrderWhateverTheirSize) {
  OutlinkGraph g;
  std::vector<std::vector<UrlId>> lists = {{3, 1, 2}, {}, {7}};
  // One list larger than a storage block, and enough lists to fill several.
  lists.emplace_back(200000);
  std::iota(lists.back().begin(), lists.back().end(), 5);
  for (int i = 0; i < 5000; ++i) lists.push_back({static_cast<UrlId>(i), 1, 2, 3, 4, 5});
  for (std::size_t p = 0; p < lists.size(); ++p) g.Add(static_cast<UrlId>(100 + p), lists[p]);

  EXPECT_EQ(g.size(), lists.size());
  std::size_t links = 0;
  for (const auto& l : lists) links += l.size();
  EXPECT_EQ(g.Links(), links);
  std::size_t p = 0;
  for (const auto& [page, entryLinks] : g) {
    ASSERT_LT(p, lists.size());
    EXPECT_EQ(page, 100 + p);
    EXPECT_TRUE(std::ranges::equal(entryLinks, lists[p])) << p;
    ++p;
  }
  EXPECT_EQ(p, lists.size());
  const OutlinkGraph empty;
  EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
}  // namespace sitegauge
