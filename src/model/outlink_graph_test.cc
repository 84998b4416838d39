/*
 * Checks the outlink graph against plain vectors: each test adds lists of ids, reads them back and
 * compares. The expected values rest on two rules, that entries come in the order added and that
 * each list comes back ascending without repeats. Walks are also checked for ending too early or
 * running on too long. The later tests cover resuming a walk inside one list, renumbering with one
 * and four threads, and reaching entries by handle.
 */
#include "model/outlink_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace sitegauge {
namespace {

std::vector<UrlId> idsOf(const LinkList& links) { return {links.begin(), links.end()}; }

TEST(OutlinkGraphTest, KeepsEntriesInOrderWhateverTheirSize) {
  OutlinkGraph g;
  std::vector<std::vector<UrlId>> lists = {{1, 2, 3}, {}, {7}};
  // One list larger than a storage block, and enough lists to fill several.
  lists.emplace_back(200000);
  std::iota(lists.back().begin(), lists.back().end(), 5);
  for (int i = 0; i < 20000; ++i) lists.push_back({static_cast<UrlId>(i), 100000, 200000});
  // Page ids start at 100, so a page mistaken for its position would show.
  for (std::size_t p = 0; p < lists.size(); ++p) g.Add(static_cast<UrlId>(100 + p), lists[p]);

  EXPECT_EQ(g.size(), lists.size());
  std::size_t links = 0;
  // None of these lists has repeats, so the given sizes are also the kept ones.
  for (const auto& l : lists) links += l.size();
  EXPECT_EQ(g.Links(), links);
  std::size_t p = 0;
  for (const auto& [page, entryLinks] : g) {
    ASSERT_LT(p, lists.size());
    EXPECT_EQ(page, 100 + p);
    EXPECT_EQ(idsOf(entryLinks), lists[p]) << p;
    ++p;
  }
  EXPECT_EQ(p, lists.size());
  const OutlinkGraph empty;
  EXPECT_EQ(empty.begin(), empty.end());
}

TEST(OutlinkGraphTest, KeepsEachListAscendingWithoutRepeats) {
  constexpr UrlId kMax = std::numeric_limits<UrlId>::max();
  // The gap widths row starts at 127 and then steps by 128, 16383, 16384, 2097151 and 2097152, the
  // values on both sides of where seven bits a byte need one byte more. 1u << 28 is the first
  // value to need five.
  const struct {
    std::string Label;
    std::vector<UrlId> Given;
    std::vector<UrlId> Kept;
  } rows[] = {
      {"empty", {}, {}},
      {"one zero", {0}, {0}},
      {"shuffled", {9, 2, 5}, {2, 5, 9}},
      {"repeats", {4, 4, 1, 4, 1}, {1, 4}},
      {"repeats already ascending", {1, 1, 2}, {1, 2}},
      // Gaps on either side of each varint length.
      {"gap widths",
       {127, 255, 16638, 33022, 2130173, 4227325},
       {127, 255, 16638, 33022, 2130173, 4227325}},
      {"extremes", {kMax, 0, kMax - 1, 1u << 28}, {0, 1u << 28, kMax - 1, kMax}},
  };
  OutlinkGraph g;
  for (std::size_t i = 0; i < std::size(rows); ++i) g.Add(static_cast<UrlId>(i), rows[i].Given);
  std::size_t i = 0;
  for (const auto& [page, links] : g) {
    // Ends the test before rows is read past its end.
    ASSERT_LT(i, std::size(rows));
    EXPECT_EQ(page, i);
    EXPECT_EQ(idsOf(links), rows[i].Kept) << rows[i].Label;
    EXPECT_EQ(links.empty(), rows[i].Kept.empty()) << rows[i].Label;
    ++i;
  }
  EXPECT_EQ(i, std::size(rows));
}

TEST(OutlinkGraphTest, WalkResumesFromAKeptPlace) {
  OutlinkGraph g;
  const std::vector<UrlId> list = {3, 200, 70000, 70001, 5000000};
  g.Add(1, list);
  const LinkList links = (*g.begin()).Links;
  // Stops before the first id of 70000 or more, as a pass that ends there.
  LinkList::Place p = links.Start();
  LinkList::Place kept = p;
  UrlId id = 0;
  std::vector<UrlId> seen;
  // Next has already moved p past 70000 when the comparison fails, so going on from p would lose
  // that id. kept still stands just after 200, and the second walk gives 70000 first.
  while (links.Next(p, id) && id < 70000) {
    seen.push_back(id);
    kept = p;
  }
  EXPECT_EQ(seen, (std::vector<UrlId>{3, 200}));
  while (links.Next(kept, id)) seen.push_back(id);
  EXPECT_EQ(seen, list);
  EXPECT_FALSE(links.Next(kept, id));
}

// Every entry of before, in order, its page and links mapped through newId.
void expectRenumbered(const OutlinkGraph& before, const OutlinkGraph& g,
                      std::span<const UrlId> newId) {
  EXPECT_EQ(g.size(), before.size());
  EXPECT_EQ(g.Links(), before.Links());
  auto it = g.begin();
  for (const auto& [page, links] : before) {
    ASSERT_NE(it, g.end());
    const OutlinkGraph::Entry e = *it++;
    EXPECT_EQ(e.Page, newId[page]);
    std::vector<UrlId> want;
    for (const UrlId l : links) want.push_back(newId[l]);
    // The new numbers may turn the order around, while the graph's lists are ascending, so the
    // mapped ids are sorted before comparing.
    std::ranges::sort(want);
    EXPECT_EQ(idsOf(e.Links), want) << page;
  }
  EXPECT_EQ(it, g.end());
}

TEST(OutlinkGraphTest, RenumberRecodesEveryListAndKeepsTheEntries) {
  // Enough pages to fill several blocks, mapped by a reversal that spreads
  // the ids out: every ascending list turns around, the lists of near ids
  // grow to fill more than their blocks, and those of far ids shrink.
  constexpr UrlId kIds = 50000;
  // The largest new id is 49999 * 85000 = 4249915000, which still fits in 32 bits.
  constexpr UrlId kSpread = 85000;
  std::vector<UrlId> newId(kIds);
  for (UrlId id = 0; id < kIds; ++id) newId[id] = (kIds - 1 - id) * kSpread;
  OutlinkGraph before;
  std::vector<UrlId> list;
  for (UrlId page = 0; page < kIds; page += 2) {
    if (page < kIds / 2) {
      list = {page, page + 1, page + 2, page + 3, page + 5};
    } else {
      // Repeats can arise: page 25000 gives {25000, 25000, 25001}, kept as two links. The checks
      // therefore compare with before, not with list.
      list = {page, (page * 7919) % kIds, (page * 104729 + 1) % kIds};
    }
    before.Add(page, list);
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // Each round renumbers a fresh copy, so before stays the reference for both thread counts.
    OutlinkGraph renumbered = before.Copy();
    std::atomic<std::size_t> seen = 0;
    renumbered.Renumber(newId, threads,
                        [&](UrlId, std::span<const UrlId> links) { seen.fetch_add(links.size()); });
    EXPECT_EQ(seen.load(), before.Links());
    expectRenumbered(before, renumbered, newId);
  }
}

TEST(OutlinkGraphTest, HandlesFindTheirEntries) {
  OutlinkGraph g;
  g.Add(4, {8, 2});
  g.Add(9, {});
  g.Add(1, {300000});
  std::vector<OutlinkGraph::Handle> handles;
  // Pages 4, 9 and 1 are not ascending, so the handles must follow the order of adding, and the
  // empty entry must get one too.
  g.ForEachHandle([&](OutlinkGraph::Handle h) { handles.push_back(h); });
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(OutlinkGraph::At(handles[0]).Page, 4u);
  EXPECT_EQ(idsOf(OutlinkGraph::At(handles[0]).Links), (std::vector<UrlId>{2, 8}));
  EXPECT_TRUE(OutlinkGraph::At(handles[1]).Links.empty());
  EXPECT_EQ(idsOf(OutlinkGraph::At(handles[2]).Links), (std::vector<UrlId>{300000}));
}

}  // namespace
}  // namespace sitegauge
