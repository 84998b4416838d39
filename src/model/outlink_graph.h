// The crawl's outlink graph: each page's links as ids of the crawl's URL
// table, sorted and delta-coded, stored back to back. Not thread-safe, but
// an entry can be coded ahead on any thread, and Renumber spreads its work
// over threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "model/url_table.h"

namespace sitegauge {

// Reads one LEB128 varint at p and moves p past it. The coder of the graph's
// lists; a malformed varint cannot occur, as only the graph writes them.
inline std::uint32_t ReadVarint(const std::uint8_t*& p) {
  std::uint32_t v = *p & 0x7Fu;
  for (unsigned shift = 7; (*p++ & 0x80u) != 0; shift += 7) v |= (*p & 0x7Fu) << shift;
  return v;
}

// A page's links, ascending, each once, read off their coded form: the gap
// from each id to the one before it (the first from zero) as a LEB128
// varint. Random ids a few tens of thousands apart take two or three bytes.
// A view of the graph's storage.
class LinkList {
 public:
  // Where a walk through the list stands: the next gap to read, and the id
  // before it. A walk may stop, keep its place and go on from it later.
  struct Place {
    const std::uint8_t* At = nullptr;
    UrlId Last = 0;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = UrlId;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = UrlId;

    const_iterator() = default;
    UrlId operator*() const { return id_; }
    const_iterator& operator++() {
      at_ = next_;
      if (at_ != end_) id_ += ReadVarint(next_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class LinkList;
    const_iterator(const std::uint8_t* at, const std::uint8_t* end)
        : at_(at), next_(at), end_(end) {
      if (at_ != end_) id_ = ReadVarint(next_);
    }
    const std::uint8_t* at_ = nullptr;    // the current id's gap
    const std::uint8_t* next_ = nullptr;  // the gap after it
    const std::uint8_t* end_ = nullptr;
    UrlId id_ = 0;
  };
  using iterator = const_iterator;
  using value_type = UrlId;

  LinkList() = default;
  LinkList(const std::uint8_t* data, std::size_t bytes) : data_(data), end_(data + bytes) {}

  [[nodiscard]] bool empty() const { return data_ == end_; }
  [[nodiscard]] const_iterator begin() const { return {data_, end_}; }
  [[nodiscard]] const_iterator end() const { return {end_, end_}; }
  // The size of the coded form; places lie within it.
  [[nodiscard]] std::size_t Bytes() const { return static_cast<std::size_t>(end_ - data_); }
  [[nodiscard]] const std::uint8_t* Data() const { return data_; }

  [[nodiscard]] Place Start() const { return {data_, 0}; }
  // The id at p, moving p past it; false at the end of the list.
  bool Next(Place& p, UrlId& id) const {
    if (p.At == end_) return false;
    id = p.Last + ReadVarint(p.At);
    p.Last = id;
    return true;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// Page → the distinct normalised links found on it, ascending by id. A page
// is a key only when at least one of its links survived normalisation (or
// when a caller adds it with an empty list). Each page is added once; its
// list is stored back to back with the others.
class OutlinkGraph {
 public:
  struct Entry {
    UrlId Page;
    LinkList Links;
  };

  OutlinkGraph() = default;
  OutlinkGraph(OutlinkGraph&&) noexcept = default;
  OutlinkGraph& operator=(OutlinkGraph&&) noexcept = default;
  OutlinkGraph(const OutlinkGraph&) = delete;
  OutlinkGraph& operator=(const OutlinkGraph&) = delete;

  // A page's entry coded ahead of Add, so that a caller that shares the
  // graph under a lock holds it only to copy the bytes in.
  class Coded {
   public:
    // Codes page with its links, in any order, repeats dropped.
    void Set(UrlId page, std::span<const UrlId> links);

   private:
    friend class OutlinkGraph;
    std::vector<UrlId> sorted_;  // a copy of links that were not sorted
    std::vector<std::uint8_t> bytes_;
    std::size_t links_ = 0;
  };

  // Adds page with its links, in any order, repeats dropped; page must not
  // have been added before.
  void Add(const Coded& entry);
  void Add(UrlId page, std::span<const UrlId> links) {
    coded_.Set(page, links);
    Add(coded_);
  }
  void Add(UrlId page, std::initializer_list<UrlId> links) {
    Add(page, std::span<const UrlId>(links.begin(), links.size()));
  }

  // Maps every page and link through newId, re-sorting and re-coding the
  // lists a block at a time on `threads` threads (the caller's among them),
  // so that the graph is held about once meanwhile. each, when given, sees
  // every entry as re-coded, and may be called on several threads at once.
  using EntryVisitor = std::function<void(UrlId page, std::span<const UrlId> links)>;
  void Renumber(std::span<const UrlId> newId, unsigned threads = 1, const EntryVisitor& each = {});

  // A copy with the same ids, for a caller that keeps this one.
  [[nodiscard]] OutlinkGraph Copy() const;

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

  // A stable handle on one entry (its place in the storage), for callers that
  // index entries themselves.
  using Handle = const std::uint8_t*;
  template <typename F>
  void ForEachHandle(const F& visit) const {
    for (const Block& b : blocks_) {
      for (std::size_t at = 0; at < b.Used;) {
        const Handle h = b.Data.get() + at;
        visit(h);
        at += recordSize(h);
      }
    }
  }
  // A record is [page, bytes of the list, the list], the first two varints.
  [[nodiscard]] static Entry At(Handle h) {
    const UrlId page = ReadVarint(h);
    const std::size_t bytes = ReadVarint(h);
    return {page, LinkList(h, bytes)};
  }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> Data;
    std::size_t Size = 0;
    std::size_t Used = 0;
  };
  static constexpr std::size_t kBlockBytes = 1 << 18;

  [[nodiscard]] static std::size_t recordSize(Handle h) {
    const Entry e = At(h);
    return static_cast<std::size_t>(e.Links.Data() - h) + e.Links.Bytes();
  }
  // For links ascending without repeats: the size of their coded list, the
  // size of their record with page, and the record written at p (returning
  // its size).
  // Re-codes b's records in b; those that no longer fit go to moved. coded
  // and list are the caller's scratch.
  static void renumberBlock(Block& b, Block& moved, std::span<const UrlId> newId,
                            const EntryVisitor& each, std::vector<std::uint8_t>& coded,
                            std::vector<UrlId>& list);
  [[nodiscard]] static std::size_t listBytes(std::span<const UrlId> links);
  [[nodiscard]] static std::size_t recordBytes(UrlId page, std::size_t listBytes);
  static std::size_t encode(std::uint8_t* p, UrlId page, std::span<const UrlId> links,
                            std::size_t listBytes);

  // A record never spans blocks.
  std::vector<Block> blocks_;
  std::size_t pages_ = 0;
  std::size_t links_ = 0;
  Coded coded_;  // Add's, for an entry given as ids
};

}  // namespace sitegauge
