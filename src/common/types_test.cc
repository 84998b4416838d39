/*
 * Pins what the shared types promise: ids in order of first interning, references that stay put
 * while containers grow or move, sets that compare by text whichever table they use, and link
 * lists and records that come back in the order added. Sizes are chosen to force index growth and
 * block changes, and several checks compare addresses rather than text to tell a borrowed or moved
 * object from a copy.
 */
#include "common/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace sitegauge {
namespace {

TEST(UrlTableTest, StoresEachTextOnceAndKeepsReferencesStable) {
  UrlTable table;
  const auto a = table.Intern("https://site/a");
  const std::string_view* first = a.Text;
  // Makes the index and the text storage grow; none of these texts equals the first, so its id and
  // address must not change.
  for (int i = 0; i < 10000; ++i) table.Intern("https://site/" + std::to_string(i));
  const auto again = table.Intern("https://site/a");
  EXPECT_TRUE(a.Inserted);
  EXPECT_FALSE(again.Inserted);
  EXPECT_EQ(again.Id, a.Id);
  // Compares pointers: the stored view itself must be the same object.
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
  // The length argument keeps the bytes after the zero byte; without it both texts would be just
  // "a".
  std::vector<std::string> texts = {"", std::string("a\0b", 3), std::string("a\0c", 3), "\xff"};
  for (int i = 0; i < 200000; ++i) {
    // The slashes vary the length, so i = 8 gets one extra slash before the 8, while the number
    // keeps every text distinct.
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
  // The loop stopped at 199999, so this one was never interned.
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
  // Ids 0 to 598 move up by one and 599 goes to 0: a single cycle of 600.
  std::rotate(newId.begin(), newId.begin() + 1, newId.begin() + 600);
  // Swaps 700 and 701; the other 398 ids from 600 on stay fixed.
  std::swap(newId[700], newId[701]);
  table.Renumber(newId);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(table.Text(newId[i]), texts[i]) << i;
  // Looked up again by the new numbers.
  EXPECT_EQ(table.Find("u0"), newId[0]);
  // Text 700 moved to 701. The first Find after Renumber rebuilt the index from the moved texts,
  // so the new ids come out.
  EXPECT_EQ(table.Find("u700"), 701u);
}

TEST(UrlTableTest, AReleasedIndexIsBuiltAgainWhenNeeded) {
  UrlTable table;
  for (int i = 0; i < 1000; ++i) table.Intern("u" + std::to_string(i));
  table.ReleaseIndex();
  EXPECT_EQ(table.Find("u123"), 123u);
  table.ReleaseIndex();
  // Without the rebuild, Intern would take a known text for a new one and hand out a second id.
  EXPECT_FALSE(table.Intern("u999").Inserted);
  EXPECT_EQ(table.Intern("new").Id, 1000u);
  EXPECT_EQ(table.Find("new"), 1000u);
}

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
  // Caught by the size alone; the next check has equal sizes and needs the member comparison.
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
  // The third text, id 2, is in the table only and must not show up.
  EXPECT_EQ(InternAll(table, s), (std::vector<UrlId>{known, 1}));
  // Sets over different tables compare by text, since their ids mean nothing to each other.
  EXPECT_EQ(s, (UrlSet{"https://x/new", "https://x/known"}));

  UrlSet more(&table);
  for (int i = 0; i < 500; ++i) more.insert("https://x/" + std::to_string(i % 250));
  EXPECT_EQ(more.size(), 250u);
  s.merge(more);
  // Two earlier members plus 250 new ones.
  EXPECT_EQ(s.size(), 252u);
  // Into an empty set the other is moved whole; an own-table set merges by text.
  UrlSet empty(&table);
  empty.merge(std::move(more));
  EXPECT_EQ(empty.size(), 250u);
  UrlSet own = {"https://x/known", "https://x/elsewhere"};
  empty.merge(own);
  // Both members of own are new to this set, though the table already knows the first: 250 + 2.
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

TEST(OutlinkGraphTest, KeepsEntriesInOrderWhateverTheirSize) {
  OutlinkGraph g;
  std::vector<std::vector<UrlId>> lists = {{3, 1, 2}, {}, {7}};
  // One list larger than a storage block, and enough lists to fill several.
  lists.emplace_back(200000);
  std::iota(lists.back().begin(), lists.back().end(), 5);
  for (int i = 0; i < 5000; ++i) lists.push_back({static_cast<UrlId>(i), 1, 2, 3, 4, 5});
  // The long list needs 200002 ids, more than a block's 65536, so it gets a block of its own and
  // iteration must cross from one block to the next on both sides of it.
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
  // Both are block 0, offset 0 of the same graph, so a loop over it never starts.
  EXPECT_EQ(empty.begin(), empty.end());
}

TEST(ResultsTest, OwnsCopiedTextsAndBorrowsCheckedUrls) {
  Results r;
  {
    const std::string url = "https://x/copied";
    const std::string err = "Head \"https://x/copied\": refused";
    r.push_back({.URL = url, .StatusCode = 0, .OK = false, .Err = err});
  }  // the record's texts are its own copies
  const std::string borrowed = "https://x/checked";
  // Not copied: borrowed has to live at least as long as r.
  r.AddChecked(borrowed, 200, true, "");
  // A 503 is a response, so the link is not OK but has no error text.
  r.AddChecked(borrowed, 503, false, "");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (LinkStatus{.URL = "https://x/copied",
                              .StatusCode = 0,
                              .OK = false,
                              .Err = "Head \"https://x/copied\": refused"}));
  EXPECT_EQ(r.view(1).URL.data(), borrowed.data());
  EXPECT_EQ(r[2], (LinkStatus{.URL = borrowed, .StatusCode = 503, .OK = false, .Err = ""}));

  // A copy stands on its own; a move keeps the records where they are.
  Results copy = r;
  // Copying duplicates borrowed URLs too.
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
  for (int i = 0; i < 3000; ++i) urls.push_back("https://x/" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) {
    const std::string err = i % 7 == 0 ? "failure " + std::to_string(i) : "";
    // err dies at the end of each pass, so its text must be copied; urls is complete before the
    // loop, so the borrowed texts do not move.
    r.AddChecked(urls[i], err.empty() ? 200 : 0, err.empty(), err);
  }
  // The 429 messages belong to records 0, 7, 14 and so on up to 2996, so a message's place in its
  // own list differs from its record number.
  for (int i = 0; i < 3000; ++i) {
    const Results::View v = r.view(i);
    ASSERT_EQ(v.URL, urls[i]);
    ASSERT_EQ(v.Err, i % 7 == 0 ? "failure " + std::to_string(i) : "") << i;
    ASSERT_EQ(v.OK, i % 7 != 0) << i;
  }
}

TEST(ChunkedVectorTest, ElementsStayInPlaceAsItGrows) {
  ChunkedVector<std::uint64_t> v;
  const std::uint64_t* first = &v.push_back(42);
  // Goes past three times kBlock elements, so the first one would move if growth reallocated.
  for (std::uint64_t i = 1; i < 3 * ChunkedVector<std::uint64_t>::kBlock + 5; ++i) v.push_back(i);
  EXPECT_EQ(first, &v[0]);
  EXPECT_EQ(*first, 42u);
  EXPECT_EQ(v.size(), 3 * ChunkedVector<std::uint64_t>::kBlock + 5);
  for (std::uint64_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], i);
  v.resize(v.size() + 2, 7);
  EXPECT_EQ(v[v.size() - 1], 7u);
}

}  // namespace
}  // namespace sitegauge
