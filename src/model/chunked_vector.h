// Append-only storage in fixed blocks: elements never move once written,
// growth never copies what is there, and a large table costs at most one
// block more than its contents (a std::vector that doubles holds up to three
// times its contents while it grows). Not thread-safe.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace sitegauge {

// A sequence of trivially copyable T, appended at the end and indexed, at
// most 2^32 of them (one per URL id). References to elements stay valid until
// the container is destroyed or cleared. The list of blocks never moves
// either, so one thread may append while others read elements that were
// there before (and that the append does not write).
template <typename T>
class ChunkedVector {
 public:
  // About 256 KiB per block, a power of two of elements.
  static constexpr std::size_t kShift =
      std::bit_width(std::max<std::size_t>(1, (256 * 1024) / sizeof(T))) - 1;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  static constexpr std::size_t kMaxBlocks = (std::size_t{1} << 32) >> kShift;

  ChunkedVector() = default;
  ChunkedVector(ChunkedVector&&) noexcept = default;
  ChunkedVector& operator=(ChunkedVector&&) noexcept = default;
  ChunkedVector(const ChunkedVector&) = delete;
  ChunkedVector& operator=(const ChunkedVector&) = delete;

  T& push_back(const T& v) {
    if ((size_ & (kBlock - 1)) == 0 && size_ >> kShift == blocks_.size()) {
      // Address space only: the pages of the list are touched as blocks come.
      if (blocks_.empty()) blocks_.reserve(kMaxBlocks);
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    }
    T& slot = blocks_[size_ >> kShift][size_ & (kBlock - 1)];
    slot = v;
    ++size_;
    return slot;
  }

  // Grows to n elements, the new ones set to fill.
  void resize(std::size_t n, const T& fill) {
    while (size_ < n) push_back(fill);
  }

  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace sitegauge
