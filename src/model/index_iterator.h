// A forward iterator over positions 0..n of a container that gives out its
// elements by position: *it is (*owner)[i]. The iterator of the URL sets,
// the link statuses and the report's id lists.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace sitegauge {

template <typename Owner>
class IndexIterator {
 public:
  using reference = decltype(std::declval<const Owner&>()[std::size_t{}]);
  using value_type = std::remove_cvref_t<reference>;
  using iterator_category = std::forward_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<std::is_reference_v<reference>, const value_type*, void>;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t i) : owner_(owner), i_(i) {}

  reference operator*() const { return (*owner_)[i_]; }
  pointer operator->() const requires std::is_reference_v<reference> { return &**this; }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator old = *this;
    ++i_;
    return old;
  }
  bool operator==(const IndexIterator&) const = default;

 private:
  const Owner* owner_ = nullptr;
  std::size_t i_ = 0;
};

}  // namespace sitegauge
