#include "model/url_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sitegauge {
namespace {

TEST(UrlTableTest, StoresEachTextOnceAndKeepsReferencesStable) {
  UrlTable table;
  const auto a = table.Intern("https://site/a");
  const std::string_view* first = a.Text;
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

// Through many growths of the index, with texts that share long prefixes,
// differ only in their last byte, or hold bytes a C string would stop at.
TEST(UrlTableTest, IdsFollowFirstInternAndEveryTextIsFoundAgain) {
  UrlTable table;
  std::vector<std::string> texts = {"", std::string("a\0b", 3), std::string("a\0c", 3), "\xff"};
  for (int i = 0; i < 200000; ++i) {
    texts.push_back("https://site/" + std::string(static_cast<std::size_t>(i % 7), '/') +
                    std::to_string(i));
  }
  texts.push_back(std::string(2 << 20, 'x'));  // longer than an arena block
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto in = table.Intern(texts[i]);
    ASSERT_TRUE(in.Inserted) << i;
    ASSERT_EQ(in.Id, i);
  }
  ASSERT_EQ(table.Size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(table.Text(static_cast<UrlId>(i)), texts[i]) << i;
    ASSERT_EQ(table.Find(texts[i]), i) << i;
    ASSERT_FALSE(table.Intern(texts[i]).Inserted) << i;
  }
  EXPECT_EQ(table.Find("https://site/200000"), std::nullopt);
}

TEST(UrlTableTest, RenumberMovesEveryTextToItsNewId) {
  UrlTable table;
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("u" + std::to_string(i));
  for (const std::string& t : texts) table.Intern(t);
  // A permutation with one long cycle, fixed points and a two-cycle.
  std::vector<UrlId> newId(texts.size());
  std::iota(newId.begin(), newId.end(), 0);
  std::rotate(newId.begin(), newId.begin() + 1, newId.begin() + 600);
  std::swap(newId[700], newId[701]);
  table.Renumber(newId);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(table.Text(newId[i]), texts[i]) << i;
  // Looked up again by the new numbers.
  EXPECT_EQ(table.Find("u0"), newId[0]);
  EXPECT_EQ(table.Find("u700"), 701u);
}

TEST(UrlTableTest, AReleasedIndexIsBuiltAgainWhenNeeded) {
  UrlTable table;
  for (int i = 0; i < 1000; ++i) table.Intern("u" + std::to_string(i));
  table.ReleaseIndex();
  EXPECT_EQ(table.Find("u123"), 123u);
  table.ReleaseIndex();
  EXPECT_FALSE(table.Intern("u999").Inserted);
  EXPECT_EQ(table.Intern("new").Id, 1000u);
  EXPECT_EQ(table.Find("new"), 1000u);
}

// Threads that hold one lock per shard intern at once, each in its own order:
// every text gets one id, whichever thread came first, and shows it.
TEST(UrlTableTest, ThreadsInterningUnderShardLocksAgreeOnEveryId) {
  UrlTable table;
  std::array<std::mutex, UrlTable::kShards> locks;
  constexpr int kThreads = 8;
  constexpr int kTexts = 20000;
  std::vector<std::vector<UrlId>> got(kThreads, std::vector<UrlId>(kTexts));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kTexts; ++i) {
          const int k = (i * 7 + t * 1000) % kTexts;
          const std::string text = "https://site/" + std::to_string(k);
          const UrlTable::Hashed h = UrlTable::Hash(text);
          std::lock_guard lock(locks[h.Shard()]);
          got[t][k] = table.Intern(h).Id;
        }
      });
    }
  }
  ASSERT_EQ(table.Size(), static_cast<std::size_t>(kTexts));
  for (int k = 0; k < kTexts; ++k) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][k], got[0][k]) << k;
    ASSERT_EQ(table.Text(got[0][k]), "https://site/" + std::to_string(k));
  }
}

}  // namespace
}  // namespace sitegauge
