/*
 * Stores distinct texts under consecutive ids and finds them through a sharded hash index with
 * linear probing. A text's tag picks the shard and the first slot; a new text goes to the arena
 * and texts_, and its id into the slot. The index can be rebuilt from texts_ alone, so it may be
 * dropped and is made again by the next lookup or insertion.
 */
#include "model/url_table.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace sitegauge {

UrlTable::Hashed UrlTable::Hash(std::string_view text) {
  // The tag's top 6 bits pick the shard and its low bits the slot: 0x0C000005 means shard 3 and,
  // with 16 slots, slot 5.
  return {text, static_cast<std::uint32_t>(std::hash<std::string_view>{}(text) >> 32)};
}

UrlTable::Interned UrlTable::Intern(const Hashed& text) {
  Shard& shard = shards_[text.Shard()];
  // Ensures that an empty slot remains, without which the probe for a new text would never end.
  Reserve(shard);
  const std::size_t mask = shard.Slots.size() - 1;
  for (std::size_t i = text.Tag & mask;; i = (i + 1) & mask) {
    Slot& s = shard.Slots[i];
    if (s.Id == kEmpty) {
      const auto [id, stored] = Append(text.Text);
      s = {id, text.Tag};
      ++shard.Used;
      return {id, stored, true};
    }
    if (s.Tag == text.Tag && texts_[s.Id] == text.Text) return {s.Id, &texts_[s.Id], false};
  }
}

std::pair<UrlId, const std::string_view*> UrlTable::Append(std::string_view text) {
  // Shard locks do not exclude each other; taking the id and appending under this one keeps id and
  // position equal.
  std::lock_guard lock(append_.Mu);
  const auto id = static_cast<UrlId>(texts_.size());
  return {id, &texts_.push_back(arena_.Add(text))};
}

std::optional<UrlId> UrlTable::Find(std::string_view text) const {
  if (texts_.empty()) return std::nullopt;
  if (released_) Rebuild();
  const Hashed h = Hash(text);
  const Shard& shard = shards_[h.Shard()];
  if (shard.Slots.empty()) return std::nullopt;
  const std::size_t mask = shard.Slots.size() - 1;
  for (std::size_t i = h.Tag & mask;; i = (i + 1) & mask) {
    const Slot& s = shard.Slots[i];
    // Slots are never emptied one by one, so the first empty one proves the text absent.
    if (s.Id == kEmpty) return std::nullopt;
    if (s.Tag == h.Tag && texts_[s.Id] == text) return s.Id;
  }
}

void UrlTable::Reserve(Shard& shard) const {
  if (released_) Rebuild();
  const std::size_t want = shard.Used + 1;
  if (Fits(want, shard.Slots.size())) return;
  // 16 slots take 12 texts (60 <= 64); the thirteenth (65 > 64) doubles them.
  std::size_t size = 16;
  while (!Fits(want, size)) size *= 2;
  std::vector<Slot> old = std::move(shard.Slots);
  shard.Slots.assign(size, Slot{kEmpty, 0});
  shard.Used = 0;
  for (const Slot& s : old) {
    if (s.Id != kEmpty) Insert(shard, s.Id, s.Tag);
  }
}

void UrlTable::Rebuild() const {
  // Every text is hashed again, and each shard sized once for what it holds.
  released_ = false;
  std::vector<std::uint32_t> tags(texts_.size());
  std::array<std::size_t, kShards> counts{};
  for (std::size_t id = 0; id < tags.size(); ++id) {
    tags[id] = Hash(texts_[id]).Tag;
    ++counts[tags[id] >> kSlotBits];
  }
  for (std::size_t k = 0; k < kShards; ++k) {
    Shard& shard = shards_[k];
    shard.Used = 0;
    shard.Slots.clear();
    if (counts[k] == 0) continue;
    // The one extra leaves room for the text that Reserve may be about to add.
    std::size_t size = 16;
    while (!Fits(counts[k] + 1, size)) size *= 2;
    shard.Slots.assign(size, Slot{kEmpty, 0});
  }
  for (std::size_t id = 0; id < tags.size(); ++id) {
    Insert(shards_[tags[id] >> kSlotBits], static_cast<UrlId>(id), tags[id]);
  }
}

void UrlTable::Insert(Shard& shard, UrlId id, std::uint32_t tag) {
  const std::size_t mask = shard.Slots.size() - 1;
  std::size_t i = tag & mask;
  while (shard.Slots[i].Id != kEmpty) i = (i + 1) & mask;
  shard.Slots[i] = {id, tag};
  ++shard.Used;
}

void UrlTable::ReleaseIndex() {
  for (Shard& shard : shards_) {
    std::vector<Slot>().swap(shard.Slots);
    shard.Used = 0;
  }
  // An empty table has nothing to rebuild.
  released_ = !texts_.empty();
}

void UrlTable::Renumber(std::span<const UrlId> newId) {
  ReleaseIndex();
  // Follows each cycle of the permutation once, carrying every text straight
  // to its new place; placed[] marks the ids already written.
  const std::size_t n = texts_.size();
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    std::string_view carried = texts_[start];
    // With newId {1, 2, 0}, texts a, b, c become c, a, b: a goes to 1, b to 2, c to 0, and the
    // walk stops as 1 is already placed.
    for (std::size_t to = newId[start]; !placed[to]; to = newId[to]) {
      std::swap(carried, texts_[to]);
      placed[to] = true;
    }
  }
}

}  // namespace sitegauge
