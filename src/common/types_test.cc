#include "common/types.h"

#include <gtest/gtest.h>

namespace sitegauge {
namespace {

TEST(UrlTableTest, StoresEachTextOnceAndKeepsReferencesStable) {
  UrlTable table;
  const auto a = table.Intern("https://site/a");
  const std::string* first = a.Text;
  for (int i = 0; i < 10000; ++i) table.Intern("https://site/" + std::to_string(i));
  const auto again = table.Intern("https://site/a");
  EXPECT_TRUE(a.Inserted);
  EXPECT_FALSE(again.Inserted);
  EXPECT_EQ(again.Id, a.Id);
  EXPECT_EQ(again.Text, first);
  UrlTable moved = std::move(table);
  EXPECT_EQ(&moved.Text(a.Id), first);
  EXPECT_EQ(moved.Find("https://site/a"), a.Id);
  EXPECT_EQ(moved.Find("https://site/b"), std::nullopt);
}

}  // namespace
}  // namespace sitegauge
