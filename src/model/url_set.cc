/*
 * Keeps a set of texts in insertion order, either in its own table, where the ids are simply 0, 1,
 * 2 and so on, or as ids into a shared one. In shared mode ids_ holds the order and member_
 * answers membership, so both must change together. Merging and interning work by id where the
 * tables match and by text otherwise.
 */
#include "model/url_set.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sitegauge {

bool UrlSet::insert(std::string_view text) {
  if (shared_ == nullptr) return own_.Intern(text).Inserted;
  return AddId(shared_->Intern(text).Id);
}

bool UrlSet::contains(std::string_view text) const {
  if (shared_ == nullptr) return own_.Find(text).has_value();
  // Uses Find rather than Intern, so that asking does not add to the shared table.
  const std::optional<UrlId> id = shared_->Find(text);
  return id && HasId(*id);
}

bool UrlSet::AddId(UrlId id) {
  if (HasId(id)) return false;
  // Grows to the table's size at once, not id by id.
  if (id >= member_.size()) member_.resize(std::max<std::size_t>(shared_->Size(), id + 1));
  member_[id] = true;
  ids_.push_back(id);
  return true;
}

std::vector<UrlId> UrlSet::TakeIds() {
  std::vector<UrlId> ids;
  if (shared_ != nullptr) {
    ids = std::move(ids_);
    ids_.clear();
    // Bits left set would make AddId refuse these ids later.
    std::vector<bool>().swap(member_);
  } else {
    ids.resize(own_.Size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<UrlId>(i);
    own_ = UrlTable();
  }
  return ids;
}

void UrlSet::merge(const UrlSet& other) {
  if (shared_ != nullptr && other.shared_ == shared_) {
    for (const UrlId id : other.ids_) AddId(id);
    return;
  }
  for (const std::string_view t : other) insert(t);
}

void UrlSet::merge(UrlSet&& other) {
  // Most sitemaps come from one document, whose set is then taken as it is
  // rather than copied beside itself.
  if (empty() && shared_ == other.shared_) {
    *this = std::move(other);
    other = shared_ ? UrlSet(shared_) : UrlSet();
    return;
  }
  // other has a name and so binds to the const overload; this does not call itself.
  merge(other);
}

bool UrlSet::operator==(const UrlSet& other) const {
  // Members are distinct, so equal sizes and one-way containment are enough.
  if (size() != other.size()) return false;
  return std::all_of(begin(), end(), [&](std::string_view t) { return other.contains(t); });
}

std::vector<UrlId> InternAll(UrlTable& table, UrlSet&& set) {
  if (&set.Table() == &table) return set.TakeIds();
  return InternAll(table, std::as_const(set));
}

std::vector<UrlId> InternAll(UrlTable& table, const UrlSet& set) {
  if (&set.Table() == &table) {
    std::vector<UrlId> ids(set.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = set.IdAt(i);
    return ids;
  }
  std::vector<UrlId> ids;
  ids.reserve(set.size());
  for (const std::string_view t : set) ids.push_back(table.Intern(t).Id);
  return ids;
}

}  // namespace sitegauge
