// A set of URL texts, such as the sitemap's URLs: its own table, or ids into
// a table that someone else keeps. Not thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "model/index_iterator.h"
#include "model/url_table.h"

namespace sitegauge {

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

}  // namespace sitegauge
