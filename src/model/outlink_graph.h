// The crawl's outlink graph: each page's links as ids of the crawl's URL
// table, stored back to back. Not thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "model/url_table.h"

namespace sitegauge {

// Page → the distinct normalised links found on it, in the order first seen.
// A page is a key only when at least one of its links survived normalisation
// (or when a caller adds it with an empty list). Each page is added once; its
// list is stored back to back with the others, so a link costs four bytes.
class OutlinkGraph {
 public:
  struct Entry {
    UrlId Page;
    std::span<const UrlId> Links;
  };
  // An entry whose page and links the owner may rewrite in place.
  struct MutableEntry {
    UrlId& Page;
    std::span<UrlId> Links;
  };

  OutlinkGraph() = default;
  OutlinkGraph(OutlinkGraph&&) noexcept = default;
  OutlinkGraph& operator=(OutlinkGraph&&) noexcept = default;
  OutlinkGraph(const OutlinkGraph&) = delete;
  OutlinkGraph& operator=(const OutlinkGraph&) = delete;

  // Adds page with its links; page must not have been added before.
  void Add(UrlId page, std::span<const UrlId> links);
  void Add(UrlId page, std::initializer_list<UrlId> links) {
    Add(page, std::span<const UrlId>(links.begin(), links.size()));
  }

  [[nodiscard]] std::size_t size() const { return pages_; }
  [[nodiscard]] bool empty() const { return pages_ == 0; }
  // Links over all pages.
  [[nodiscard]] std::size_t Links() const { return links_; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const { return At(graph_->blocks_[block_].Data.get() + at_); }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class OutlinkGraph;
    const_iterator(const OutlinkGraph* graph, std::size_t block, std::size_t at)
        : graph_(graph), block_(block), at_(at) {}
    const OutlinkGraph* graph_ = nullptr;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Entry;

  // Entries in the order added.
  [[nodiscard]] const_iterator begin() const { return {this, 0, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, blocks_.size(), 0}; }

  // Visits every entry in the order added, its page and links writable.
  template <typename F>
  void ForEachMutable(const F& visit) {
    for (Block& b : blocks_) {
      for (std::size_t at = 0; at < b.Used;) {
        UrlId* rec = b.Data.get() + at;
        visit(MutableEntry{rec[0], {rec + 2, rec[1]}});
        at += 2 + rec[1];
      }
    }
  }

  // A stable handle on one entry (its place in the storage), for callers that
  // index entries themselves.
  using Handle = const UrlId*;
  template <typename F>
  void ForEachHandle(const F& visit) const {
    for (const Block& b : blocks_) {
      for (std::size_t at = 0; at < b.Used; at += 2 + b.Data[at + 1]) visit(b.Data.get() + at);
    }
  }
  [[nodiscard]] static Entry At(Handle h) { return {h[0], {h + 2, h[1]}}; }

 private:
  // Ids in records of [page, count, links...]; a record never spans blocks.
  struct Block {
    std::unique_ptr<UrlId[]> Data;
    std::size_t Size = 0;
    std::size_t Used = 0;
  };
  static constexpr std::size_t kBlockIds = 1 << 16;

  std::vector<Block> blocks_;
  std::size_t pages_ = 0;
  std::size_t links_ = 0;
};

}  // namespace sitegauge
