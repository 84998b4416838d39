/*
 * Holds URL texts and names them by four-byte ids. UrlTable keeps its texts in id order and finds
 * them through a hash index that can be dropped and rebuilt; UrlSet, InternAll and CrawlResult
 * build on those ids. OutlinkGraph packs the links of each page into large blocks, and Results
 * keeps fixed-size records with the error messages aside. Views handed out point into arenas or
 * borrowed text, so whoever owns the bytes has to outlive them.
 */
#include "common/types.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace sitegauge {
namespace {

// The upper half of the text's hash: it picks the slot (its low bits) and
// tells most texts that differ apart without comparing them.
std::uint32_t Tag(std::string_view text) {
  // Needs a 64-bit std::size_t, or the shift has no upper half to give.
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text) >> 32);
}

}  // namespace

UrlTable::Interned UrlTable::Intern(std::string_view text) {
  // Must come before mask is taken, since it may change the number of slots.
  Reserve();
  const std::uint32_t tag = Tag(text);
  const std::size_t mask = slots_.size() - 1;
  // Linear probing. The index is at most 7/10 full, so an empty slot ends the search.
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
  // Rebuilds a released index, so even this const method may write to slots_ and two calls must
  // not overlap.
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
  // With 16 slots the 11th text still fits (110 <= 112); the 12th (120) doubles the index to 32.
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

// Does not look for duplicates: the caller must pass an id not yet indexed and make sure a slot is
// free.
void UrlTable::Insert(UrlId id, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = tag & mask;
  while (slots_[i].Id != kEmpty) i = (i + 1) & mask;
  slots_[i] = {id, tag};
}

void UrlTable::ReleaseIndex() { std::vector<Slot>().swap(slots_); }

void UrlTable::Renumber(std::span<const UrlId> newId) {
  // The slots name texts by their old ids.
  ReleaseIndex();
  // Follows each cycle of the permutation once, carrying every text straight
  // to its new place; placed[] marks the ids already written.
  const std::size_t n = texts_.size();
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    std::string_view carried = texts_[start];
    // With newId {1, 2, 0}, text 0 goes to 1, the displaced text 1 to 2 and text 2 to 0; then 1 is
    // already placed and the cycle ends.
    for (std::size_t to = newId[start]; !placed[to]; to = newId[to]) {
      std::swap(carried, texts_[to]);
      placed[to] = true;
    }
  }
}

bool UrlSet::insert(std::string_view text) {
  if (shared_ == nullptr) return own_.Intern(text).Inserted;
  return AddId(shared_->Intern(text).Id);
}

bool UrlSet::contains(std::string_view text) const {
  if (shared_ == nullptr) return own_.Find(text).has_value();
  const std::optional<UrlId> id = shared_->Find(text);
  return id && HasId(*id);
}

bool UrlSet::AddId(UrlId id) {
  if (HasId(id)) return false;
  // Grows to the whole table at once, so that ids already given out need no further resize.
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
    // Puts other back as an empty set of the same kind, ready for use.
    other = shared_ ? UrlSet(shared_) : UrlSet();
    return;
  }
  merge(other);
}

bool UrlSet::operator==(const UrlSet& other) const {
  // Members are distinct, so equal sizes and one-way containment prove equality.
  if (size() != other.size()) return false;
  return std::all_of(begin(), end(), [&](std::string_view t) { return other.contains(t); });
}

std::vector<UrlId> InternAll(UrlTable& table, UrlSet&& set) {
  // Only the same table object makes the ids valid as they are; otherwise each text is interned.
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

void OutlinkGraph::Add(UrlId page, std::span<const UrlId> links) {
  const std::size_t need = 2 + links.size();
  // A record that does not fit leaves the rest of the block unused, and one longer than kBlockIds
  // gets a block of its exact size.
  if (blocks_.empty() || blocks_.back().Size - blocks_.back().Used < need) {
    const std::size_t size = std::max(kBlockIds, need);
    blocks_.push_back({std::make_unique_for_overwrite<UrlId[]>(size), size, 0});
  }
  Block& b = blocks_.back();
  UrlId* rec = b.Data.get() + b.Used;
  rec[0] = page;
  rec[1] = static_cast<UrlId>(links.size());
  std::copy(links.begin(), links.end(), rec + 2);
  b.Used += need;
  ++pages_;
  links_ += links.size();
}

OutlinkGraph::const_iterator& OutlinkGraph::const_iterator::operator++() {
  const Block& b = graph_->blocks_[block_];
  at_ += 2 + b.Data[at_ + 1];
  // Past the last record this gives (blocks_.size(), 0), which is what end() returns.
  if (at_ >= b.Used) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

CrawlResult CrawlResult::Copy() const {
  CrawlResult c;
  // Distinct texts interned in id order get the same ids again, so Visited, Errors and Outlinks
  // can be copied unchanged.
  for (std::size_t id = 0; id < Urls.Size(); ++id) c.Urls.Intern(Urls.Text(static_cast<UrlId>(id)));
  c.Visited = Visited;
  c.Errors = Errors;
  for (const OutlinkGraph::Entry e : Outlinks) c.Outlinks.Add(e.Page, e.Links);
  return c;
}

Results& Results::operator=(const Results& other) {
  if (this == &other) return *this;
  records_.clear();
  errs_.clear();
  texts_.Clear();
  records_.reserve(other.size());
  for (std::size_t i = 0; i < other.size(); ++i) {
    const View v = other.view(i);
    // Borrowed URLs are copied too, so the new records do not depend on the caller's texts.
    AddChecked(texts_.Add(v.URL), v.StatusCode, v.OK, v.Err);
  }
  return *this;
}

void Results::push_back(const LinkStatus& s) {
  AddChecked(texts_.Add(s.URL), s.StatusCode, s.OK, s.Err);
}

void Results::AddChecked(std::string_view url, int statusCode, bool ok, std::string_view err) {
  static_assert(sizeof(Record) == 16);
  // Runs before the record is added, so records_.size() is its index and errs_ stays sorted for
  // the binary search in view.
  if (!err.empty()) errs_.emplace_back(records_.size(), texts_.Add(err));
  // A URL text is far below the 1 GiB the record has room for.
  records_.push_back({.Url = url.data(),
                      .Size = static_cast<std::uint32_t>(url.size()) & ((1U << 30) - 1),
                      .OK = ok,
                      .HasErr = !err.empty(),
                      .StatusCode = statusCode});
}

Results::View Results::view(std::size_t i) const {
  const Record& r = records_[i];
  std::string_view err;
  if (r.HasErr) {
    // HasErr is set only together with an entry in errs_, so the search finds that entry.
    const auto it = std::lower_bound(errs_.begin(), errs_.end(), i,
                                     [](const auto& e, std::size_t at) { return e.first < at; });
    err = it->second;
  }
  return {std::string_view(r.Url, r.Size), r.StatusCode, r.OK != 0, err};
}

LinkStatus Results::operator[](std::size_t i) const {
  const View v = view(i);
  return {std::string(v.URL), v.StatusCode, v.OK, std::string(v.Err)};
}

}  // namespace sitegauge
