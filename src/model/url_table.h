// The crawl's URL texts, each stored once and named by a four-byte id: the
// table every other part of the data model refers to. Laid out for crawls of
// millions of URLs: texts in an arena, no heap node per URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/text_arena.h"
#include "model/chunked_vector.h"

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

}  // namespace sitegauge
