// Types that several packages pass to each other: URL texts and their interned
// table, URL sets, the crawl's results and the link checker's records. All of
// them are laid out for crawls of millions of URLs: texts in arenas, ids of
// four bytes, lists back to back, no heap node per URL.
// None of them is thread-safe; owners serialise access (see each type).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/chunked.h"
#include "common/error.h"
#include "common/index_iterator.h"

namespace sitegauge {

using UrlId = std::uint32_t;

// Append-only table of distinct URL texts, each stored once and named by a
// small id (0, 1, 2, ... in the order first interned). Texts never move: the
// reference Text returns stays valid for the table's whole life, also after
// the table itself is moved.
// Not thread-safe: callers serialise Intern and Find (the crawler holds its lock).
class UrlTable {
 public:
  struct Interned {
    UrlId Id;
    const std::string_view* Text;
    bool Inserted;  // false when the text was already in the table
  };

  UrlTable() = default;
  UrlTable(UrlTable&&) noexcept = default;
  UrlTable& operator=(UrlTable&&) noexcept = default;
  UrlTable(const UrlTable&) = delete;
  UrlTable& operator=(const UrlTable&) = delete;

  Interned Intern(std::string_view text);
  [[nodiscard]] std::optional<UrlId> Find(std::string_view text) const;
  [[nodiscard]] const std::string_view& Text(UrlId id) const { return texts_[id]; }
  [[nodiscard]] std::size_t Size() const { return texts_.size(); }

  // Frees the lookup index (eight to sixteen bytes a text) while the table is
  // only read; the next Intern or Find builds it again.
  void ReleaseIndex();

  // Gives the ids new numbers: the text of id i becomes that of id newId[i],
  // newId being a permutation of 0..Size()-1. The texts' bytes stay where they
  // are, but the reference Text gave for an id now shows another text, so
  // nobody may hold one across the call. The index is released.
  void Renumber(std::span<const UrlId> newId);

 private:
  // One slot of the open-addressing index: an id and the upper half of its
  // text's hash, so that a probe rarely compares texts that differ.
  struct Slot {
    UrlId Id;
    std::uint32_t Tag;
  };
  static constexpr UrlId kEmpty = ~UrlId{0};

  // Makes room for one more text, building the index first if released.
  void Reserve() const;
  void Insert(UrlId id, std::uint32_t tag) const;

  TextArena arena_;
  ChunkedVector<std::string_view> texts_;
  // The index: a power of two of slots, at most 7/10 full, or none while
  // released. A cache of texts_, so Find may rebuild it.
  mutable std::vector<Slot> slots_;
};

// A set of URL texts without order. Two URLs are the same exactly when their
// texts are equal byte for byte. Iteration gives each text once, in the order
// first inserted.
//
// A set keeps its texts in a table of its own, or (made with a shared table)
// interns them into a table that someone else keeps, such as the crawl's, and
// holds only the ids: a text that both know is then stored once.
class UrlSet {
 public:
  using const_iterator = IndexIterator<UrlSet>;
  using iterator = const_iterator;
  using value_type = std::string_view;

  UrlSet() = default;
  UrlSet(std::initializer_list<std::string_view> texts) {
    for (const std::string_view t : texts) insert(t);
  }
  // Members are interned into *shared, which must outlive the set.
  explicit UrlSet(UrlTable* shared) : shared_(shared) {}
  UrlSet(UrlSet&&) noexcept = default;
  UrlSet& operator=(UrlSet&&) noexcept = default;
  UrlSet(const UrlSet&) = delete;
  UrlSet& operator=(const UrlSet&) = delete;

  // True when text was not yet a member.
  bool insert(std::string_view text);
  bool emplace(std::string_view text) { return insert(text); }
  // Adds every member of other; into an empty set of the same kind, other is
  // moved whole.
  void merge(const UrlSet& other);
  void merge(UrlSet&& other);
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] std::size_t size() const { return shared_ ? ids_.size() : own_.Size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, size()}; }
  // The text of the i-th member in the order of insertion.
  [[nodiscard]] const std::string_view& operator[](std::size_t i) const {
    return Table().Text(IdAt(i));
  }

  // The table the members are texts of, and their ids in it, in order.
  [[nodiscard]] const UrlTable& Table() const { return shared_ ? *shared_ : own_; }
  [[nodiscard]] UrlId IdAt(std::size_t i) const {
    return shared_ ? ids_[i] : static_cast<UrlId>(i);
  }
  // The members' ids, taken out: the set is left empty.
  [[nodiscard]] std::vector<UrlId> TakeIds();

  // The same members, whatever the order of insertion.
  bool operator==(const UrlSet& other) const;

 private:
  // Shared mode: adds id of *shared_ to the members.
  bool AddId(UrlId id);
  [[nodiscard]] bool HasId(UrlId id) const { return id < member_.size() && member_[id]; }

  UrlTable own_;
  UrlTable* shared_ = nullptr;
  // Shared mode only: the members in order, and one bit per id of the table.
  std::vector<UrlId> ids_;
  std::vector<bool> member_;
};

// The ids in table of every member of set, in the set's order; a member the
// table lacks is interned. A set over table itself gives its ids up.
[[nodiscard]] std::vector<UrlId> InternAll(UrlTable& table, const UrlSet& set);
[[nodiscard]] std::vector<UrlId> InternAll(UrlTable& table, UrlSet&& set);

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

// URL → the error of its crawl fetch.
using CrawlErrorMap = std::unordered_map<UrlId, Error>;

// What a crawl returns; every id names a text of Urls.
struct CrawlResult {
  UrlTable Urls;
  std::vector<UrlId> Visited;  // the visited set: each URL once, in visit order
  CrawlErrorMap Errors;
  OutlinkGraph Outlinks;

  // A copy with the same ids, for a caller that keeps this one.
  [[nodiscard]] CrawlResult Copy() const;
};

// The check of one URL. OK is true exactly when a response came and its status
// lies in 200..399; Err is empty exactly when a response came.
struct LinkStatus {
  std::string URL;
  int StatusCode = 0;
  bool OK = false;
  std::string Err;

  bool operator==(const LinkStatus&) const = default;
};

// Link statuses in the order in which the checks finished, sixteen bytes a
// record. Records added as LinkStatus values own copies of their texts; the
// link checker adds records whose URL is the caller's text, not copied (see
// AddChecked). Iteration gives LinkStatus values.
class Results {
 public:
  // One record's fields, its texts viewed in place.
  struct View {
    std::string_view URL;
    int StatusCode;
    bool OK;
    std::string_view Err;
  };

  using const_iterator = IndexIterator<Results>;
  using iterator = const_iterator;
  using value_type = LinkStatus;

  Results() = default;
  Results(std::initializer_list<LinkStatus> statuses) {
    for (const LinkStatus& s : statuses) push_back(s);
  }
  Results(Results&&) noexcept = default;
  Results& operator=(Results&&) noexcept = default;
  Results(const Results& other) { *this = other; }
  Results& operator=(const Results& other);

  void reserve(std::size_t n) { records_.reserve(n); }
  // Copies the record's texts.
  void push_back(const LinkStatus& s);
  // A record whose URL text is the caller's: it must outlive these Results
  // and every copy of them. err is copied.
  void AddChecked(std::string_view url, int statusCode, bool ok, std::string_view err);

  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  [[nodiscard]] View view(std::size_t i) const;
  [[nodiscard]] LinkStatus operator[](std::size_t i) const;
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, records_.size()}; }
  // The records' storage: the same after a move, so a taker can show that it
  // did not copy.
  [[nodiscard]] const void* data() const { return records_.data(); }

 private:
  struct Record {
    const char* Url;
    std::uint32_t Size : 30;  // of the URL
    std::uint32_t OK : 1;
    std::uint32_t HasErr : 1;
    std::int32_t StatusCode;
  };

  std::vector<Record> records_;
  TextArena texts_;  // copied URLs and every error message
  // The messages of the records that have one, by ascending record index:
  // failures are few, so they are kept apart from the records.
  std::vector<std::pair<std::size_t, std::string_view>> errs_;
};

}  // namespace sitegauge
