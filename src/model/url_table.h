// The crawl's URL texts, each stored once and named by a four-byte id: the
// table every other part of the data model refers to. Laid out for crawls of
// millions of URLs: texts in an arena, no heap node per URL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_arena.h"
#include "model/chunked_vector.h"

namespace sitegauge {

using UrlId = std::uint32_t;

// Append-only table of distinct URL texts, each stored once and named by a
// small id (0, 1, 2, ... in the order first interned). Texts never move: the
// reference Text returns stays valid for the table's whole life, also after
// the table itself is moved.
//
// The lookup index is split by hash into kShards parts, so that a crawl's
// workers rarely meet on one lock. Not thread-safe as a whole: callers
// serialise, except that Intern(Hashed) may run on several threads at once
// for texts of different shards (the crawler holds one lock per shard), and
// Text may be read meanwhile for any id that such an Intern returned.
class UrlTable {
 public:
  struct Interned {
    UrlId Id;
    const std::string_view* Text;
    bool Inserted;  // false when the text was already in the table
  };

  static constexpr std::size_t kShards = 64;

  // A text with its hash, worked out before any lock is taken.
  struct Hashed {
    std::string_view Text;
    std::uint32_t Tag;  // the upper half of the text's hash
    [[nodiscard]] std::size_t Shard() const { return Tag >> kSlotBits; }
  };
  [[nodiscard]] static Hashed Hash(std::string_view text);

  UrlTable() = default;
  UrlTable(UrlTable&&) noexcept = default;
  UrlTable& operator=(UrlTable&&) noexcept = default;
  UrlTable(const UrlTable&) = delete;
  UrlTable& operator=(const UrlTable&) = delete;

  Interned Intern(std::string_view text) { return Intern(Hash(text)); }
  Interned Intern(const Hashed& text);
  [[nodiscard]] std::optional<UrlId> Find(std::string_view text) const;
  [[nodiscard]] const std::string_view& Text(UrlId id) const { return texts_[id]; }
  [[nodiscard]] std::size_t Size() const { return texts_.size(); }

  // Frees the lookup index (ten to twenty bytes a text) while the table is
  // only read; the next Intern or Find builds it again.
  void ReleaseIndex();

  // Gives the ids new numbers: the text of id i becomes that of id newId[i],
  // newId being a permutation of 0..Size()-1. The texts' bytes stay where they
  // are, but the reference Text gave for an id now shows another text, so
  // nobody may hold one across the call. The index is released.
  void Renumber(std::span<const UrlId> newId);

 private:
  // A tag's low bits place it within its shard, the bits above them pick the
  // shard.
  static constexpr int kSlotBits = 26;
  static_assert(kShards == std::size_t{1} << (32 - kSlotBits));

  // One slot of the open-addressing index: an id and the upper half of its
  // text's hash, so that a probe rarely compares texts that differ.
  struct Slot {
    UrlId Id;
    std::uint32_t Tag;
  };
  static constexpr UrlId kEmpty = ~UrlId{0};

  // One part of the index: a power of two of slots, at most 4/5 full; none
  // until a text of the shard comes. Alone on its cache line, as threads
  // write neighbouring shards at once.
  struct alignas(64) Shard {
    std::vector<Slot> Slots;
    std::size_t Used = 0;
  };

  // A mutex that a moved table does not take along: moves happen only while
  // a single thread owns the table.
  struct AppendLock {
    std::mutex Mu;
    AppendLock() = default;
    AppendLock(AppendLock&&) noexcept {}
    AppendLock& operator=(AppendLock&&) noexcept { return *this; }
  };

  // Whether a shard of size slots may hold used texts: at most 4/5 full, so
  // that a miss probes some thirteen slots (two cache lines) at worst on
  // average, and the index costs 10 to 20 bytes a text.
  static bool Fits(std::size_t used, std::size_t size) { return 5 * used <= 4 * size; }
  // Makes room in the shard for one more text, building the whole index
  // first if released.
  void Reserve(Shard& shard) const;
  void Rebuild() const;
  static void Insert(Shard& shard, UrlId id, std::uint32_t tag);
  // Appends the text under the append lock; answers its id and stored view.
  std::pair<UrlId, const std::string_view*> Append(std::string_view text);

  // Held while a text is appended, which threads interning texts of
  // different shards may do at once.
  AppendLock append_;
  TextArena arena_;
  ChunkedVector<std::string_view> texts_;
  // The index, a cache of texts_ (so Find may rebuild it); none of it while
  // released.
  mutable std::array<Shard, kShards> shards_;
  mutable bool released_ = false;
};

}  // namespace sitegauge
