/*
 * Packs each page's links into a record of varint gaps and keeps the records back to back in
 * blocks. An entry is first sorted and coded into a buffer of its own, then copied whole into the
 * last block, so adding costs the graph little more than a memcpy. Renumbering decodes each
 * record, maps its ids and codes it again, block by block across threads. Sizes are computed
 * before any byte is written, as encode relies on a buffer already large enough.
 */
#include "model/outlink_graph.h"

#include <algorithm>
#include <cstring>

#include "common/workers.h"

namespace sitegauge {
namespace {

std::size_t varintBytes(std::uint32_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

std::uint8_t* writeVarint(std::uint8_t* p, std::uint32_t v) {
  // Low seven bits first, the top bit set while more follow: 300 becomes 0xAC 0x02.
  for (; v >= 0x80; v >>= 7) *p++ = static_cast<std::uint8_t>(v | 0x80);
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

bool ascending(std::span<const UrlId> links) {
  // Equal neighbours count as out of order too, so a list with repeats takes the sorting path in
  // Set.
  return std::adjacent_find(links.begin(), links.end(), [](UrlId a, UrlId b) { return a >= b; }) ==
         links.end();
}

}  // namespace

void OutlinkGraph::Coded::Set(UrlId page, std::span<const UrlId> links) {
  if (!ascending(links)) {
    sorted_.assign(links.begin(), links.end());
    std::ranges::sort(sorted_);
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    links = sorted_;
  }
  const std::size_t bytes = listBytes(links);
  bytes_.resize(recordBytes(page, bytes));
  encode(bytes_.data(), page, links, bytes);
  links_ = links.size();
}

std::size_t OutlinkGraph::listBytes(std::span<const UrlId> links) {
  std::size_t bytes = 0;
  UrlId last = 0;
  for (const UrlId l : links) {
    // Ids 5, 9, 300 give gaps 5, 4, 291 and so 1 + 1 + 2 = 4 bytes. A descending pair would wrap
    // round, hence the sorted input.
    bytes += varintBytes(l - last);
    last = l;
  }
  return bytes;
}

std::size_t OutlinkGraph::encode(std::uint8_t* p, UrlId page, std::span<const UrlId> links,
                                 std::size_t bytes) {
  std::uint8_t* const start = p;
  p = writeVarint(p, page);
  p = writeVarint(p, static_cast<std::uint32_t>(bytes));
  UrlId last = 0;
  for (const UrlId l : links) {
    p = writeVarint(p, l - last);
    last = l;
  }
  return static_cast<std::size_t>(p - start);
}

std::size_t OutlinkGraph::recordBytes(UrlId page, std::size_t bytes) {
  return varintBytes(page) + varintBytes(static_cast<std::uint32_t>(bytes)) + bytes;
}

void OutlinkGraph::Add(const Coded& entry) {
  const std::size_t need = entry.bytes_.size();
  // A record must lie in one block, so a tail too short for it stays unused, and a record above
  // kBlockBytes gets a block of exactly its size.
  if (blocks_.empty() || blocks_.back().Size - blocks_.back().Used < need) {
    const std::size_t size = std::max(kBlockBytes, need);
    blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(size), size, 0});
  }
  Block& b = blocks_.back();
  std::memcpy(b.Data.get() + b.Used, entry.bytes_.data(), need);
  b.Used += need;
  ++pages_;
  links_ += entry.links_;
}

void OutlinkGraph::Renumber(std::span<const UrlId> newId, unsigned threads,
                            const EntryVisitor& each) {
  // Each block is re-coded in its own storage, so that the graph is held
  // once meanwhile. Blocks freed here and others taken would not do: the
  // crawl's threads allocated the old ones, and the allocator keeps what they
  // free for those threads.
  std::vector<Block> old = std::move(blocks_);
  blocks_.clear();
  std::vector<Block> moved(old.size());
  struct Scratch {
    std::vector<std::uint8_t> Coded;
    std::vector<UrlId> List;
  };
  RunOnThreads(
      threads, old.size(), [] { return Scratch(); },
      [&](std::size_t k, Scratch& mine) {
        // Each call touches only blocks k of both lists, so the threads need no lock.
        renumberBlock(old[k], moved[k], newId, each, mine.Coded, mine.List);
      });
  blocks_.reserve(old.size());
  for (std::size_t k = 0; k < old.size(); ++k) {
    // Emptied blocks are dropped, since iteration expects a record at the start of each block. The
    // overflow goes right after its own block, which keeps the entries in the order added.
    if (old[k].Used != 0) blocks_.push_back(std::move(old[k]));
    if (moved[k].Used != 0) blocks_.push_back(std::move(moved[k]));
  }
}

void OutlinkGraph::renumberBlock(Block& b, Block& moved, std::span<const UrlId> newId,
                                 const EntryVisitor& each, std::vector<std::uint8_t>& coded,
                                 std::vector<UrlId>& list) {
  coded.clear();
  std::size_t fit = 0;
  for (std::size_t at = 0; at < b.Used;) {
    const Entry e = At(b.Data.get() + at);
    list.clear();
    for (const UrlId l : e.Links) list.push_back(newId[l]);
    // newId is one to one, so the list keeps no repeats.
    std::ranges::sort(list);
    const UrlId page = newId[e.Page];
    if (each) each(page, list);
    const std::size_t bytes = listBytes(list);
    const std::size_t from = coded.size();
    coded.resize(from + recordBytes(page, bytes));
    encode(coded.data() + from, page, list, bytes);
    // fit stops for good at the first record that overflows, so what stays is a prefix. With Size
    // 100 and records of 60, 30, 20 and 5 bytes, fit ends at 90 and the last 25 bytes go to moved.
    if (fit == from && coded.size() <= b.Size) fit = coded.size();
    at = static_cast<std::size_t>(e.Links.Data() - b.Data.get()) + e.Links.Bytes();
  }
  std::memcpy(b.Data.get(), coded.data(), fit);
  b.Used = fit;
  if (fit == 0) b.Data.reset();
  if (fit < coded.size()) {
    const std::size_t rest = coded.size() - fit;
    moved = {std::make_unique_for_overwrite<std::uint8_t[]>(rest), rest, rest};
    std::memcpy(moved.Data.get(), coded.data() + fit, rest);
  }
}

OutlinkGraph OutlinkGraph::Copy() const {
  OutlinkGraph c;
  c.blocks_.reserve(blocks_.size());
  for (const Block& b : blocks_) {
    c.blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(b.Size), b.Size, b.Used});
    std::memcpy(c.blocks_.back().Data.get(), b.Data.get(), b.Used);
  }
  c.pages_ = pages_;
  c.links_ = links_;
  return c;
}

OutlinkGraph::const_iterator& OutlinkGraph::const_iterator::operator++() {
  const Block& b = graph_->blocks_[block_];
  at_ += recordSize(b.Data.get() + at_);
  // Past the last record this gives block_ == blocks_.size() and at_ == 0, which is what end()
  // compares equal to.
  if (at_ >= b.Used) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

}  // namespace sitegauge
