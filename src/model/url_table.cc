#include "model/url_table.h"

#include <functional>
#include <string_view>
#include <utility>

namespace sitegauge {
namespace {

// The upper half of the text's hash: it picks the slot (its low bits) and
// tells most texts that differ apart without comparing them.
std::uint32_t Tag(std::string_view text) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text) >> 32);
}

}  // namespace

UrlTable::Interned UrlTable::Intern(std::string_view text) {
  Reserve();
  const std::uint32_t tag = Tag(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.Id == kEmpty) {
      const auto id = static_cast<UrlId>(texts_.size());
      const std::string_view& stored = texts_.push_back(arena_.Add(text));
      s = {id, tag};
      return {id, &stored, true};
    }
    if (s.Tag == tag && texts_[s.Id] == text) return {s.Id, &texts_[s.Id], false};
  }
}

std::optional<UrlId> UrlTable::Find(std::string_view text) const {
  if (texts_.empty()) return std::nullopt;
  Reserve();
  const std::uint32_t tag = Tag(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.Id == kEmpty) return std::nullopt;
    if (s.Tag == tag && texts_[s.Id] == text) return s.Id;
  }
}

void UrlTable::Reserve() const {
  const std::size_t want = texts_.size() + 1;
  if (10 * want <= 7 * slots_.size()) return;
  std::size_t size = 16;
  while (10 * want > 7 * size) size *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{kEmpty, 0});
  if (old.empty()) {
    // Built anew (first use, or after a release): every text is hashed.
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      Insert(static_cast<UrlId>(id), Tag(texts_[id]));
    }
    return;
  }
  for (const Slot& s : old) {
    if (s.Id != kEmpty) Insert(s.Id, s.Tag);
  }
}

void UrlTable::Insert(UrlId id, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = tag & mask;
  while (slots_[i].Id != kEmpty) i = (i + 1) & mask;
  slots_[i] = {id, tag};
}

void UrlTable::ReleaseIndex() { std::vector<Slot>().swap(slots_); }

void UrlTable::Renumber(std::span<const UrlId> newId) {
  ReleaseIndex();
  // Follows each cycle of the permutation once, carrying every text straight
  // to its new place; placed[] marks the ids already written.
  const std::size_t n = texts_.size();
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    std::string_view carried = texts_[start];
    for (std::size_t to = newId[start]; !placed[to]; to = newId[to]) {
      std::swap(carried, texts_[to]);
      placed[to] = true;
    }
  }
}

}  // namespace sitegauge
