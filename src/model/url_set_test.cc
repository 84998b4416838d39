#include "model/url_set.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegauge {
namespace {

TEST(UrlSetTest, BehavesAsASetOfTexts) {
  UrlSet a = {"https://x/2", "https://x/1", "https://x/2"};
  EXPECT_EQ(a.size(), 2u);
  EXPECT_TRUE(a.contains("https://x/1"));
  EXPECT_FALSE(a.contains("https://x/3"));
  EXPECT_FALSE(a.insert("https://x/1"));
  EXPECT_TRUE(a.insert("https://x/3"));
  // Iteration in the order first inserted; equality whatever the order.
  EXPECT_EQ(std::vector<std::string_view>(a.begin(), a.end()),
            (std::vector<std::string_view>{"https://x/2", "https://x/1", "https://x/3"}));
  EXPECT_EQ(a, (UrlSet{"https://x/3", "https://x/1", "https://x/2"}));
  EXPECT_NE(a, (UrlSet{"https://x/3", "https://x/1"}));
  EXPECT_NE(a, (UrlSet{"https://x/3", "https://x/1", "https://x/4"}));
  UrlSet b = {"https://x/4", "https://x/1"};
  a.merge(b);
  EXPECT_EQ(a, (UrlSet{"https://x/1", "https://x/2", "https://x/3", "https://x/4"}));
  EXPECT_TRUE(UrlSet().empty());
}

// A set over a shared table keeps ids only: texts the table knows are not
// stored again, and sets over the same table merge by id.
TEST(UrlSetTest, OverASharedTableHoldsIdsOnly) {
  UrlTable table;
  const UrlId known = table.Intern("https://x/known").Id;
  UrlSet s(&table);
  EXPECT_TRUE(s.insert("https://x/known"));
  EXPECT_FALSE(s.insert("https://x/known"));
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_TRUE(s.insert("https://x/new"));
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_TRUE(s.contains("https://x/known"));
  // In the table but not in the set.
  table.Intern("https://x/other");
  EXPECT_FALSE(s.contains("https://x/other"));
  EXPECT_EQ(InternAll(table, s), (std::vector<UrlId>{known, 1}));
  EXPECT_EQ(s, (UrlSet{"https://x/new", "https://x/known"}));

  UrlSet more(&table);
  for (int i = 0; i < 500; ++i) more.insert("https://x/" + std::to_string(i % 250));
  EXPECT_EQ(more.size(), 250u);
  s.merge(more);
  EXPECT_EQ(s.size(), 252u);
  // Into an empty set the other is moved whole; an own-table set merges by text.
  UrlSet empty(&table);
  empty.merge(std::move(more));
  EXPECT_EQ(empty.size(), 250u);
  UrlSet own = {"https://x/known", "https://x/elsewhere"};
  empty.merge(own);
  EXPECT_EQ(empty.size(), 252u);
  EXPECT_TRUE(empty.contains("https://x/elsewhere"));
}

TEST(UrlSetTest, InternAllNamesMembersInTheTableAndAddsTheRest) {
  UrlTable table;
  const UrlId known = table.Intern("https://x/known").Id;
  const std::vector<UrlId> ids = InternAll(table, UrlSet{"https://x/new", "https://x/known"});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(table.Text(ids[0]), "https://x/new");
  EXPECT_EQ(ids[1], known);
  EXPECT_EQ(table.Size(), 2u);
}

}  // namespace
}  // namespace sitegauge
