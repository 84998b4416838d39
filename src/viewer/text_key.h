// A text that is only compared, known by its start, its size and a hash of
// the whole, so that comparing two texts of any length holds at most a
// bounded start of each. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitegauge::viewer {

// A 64-bit hash of a text handed over in pieces; the same for any split.
class TextHasher {
 public:
  void Append(std::string_view piece);
  [[nodiscard]] std::uint64_t Final() const;

 private:
  void word(std::uint64_t w);
  std::uint64_t h_ = 0x243F6A8885A308D3;
  std::uint64_t size_ = 0;
  unsigned char pending_[8] = {};
  std::size_t pendingSize_ = 0;
};

[[nodiscard]] std::uint64_t HashText(std::string_view text);

class TextKey {
 public:
  // As much of a text's start as is kept. A text this long or shorter is
  // kept whole and compares exactly.
  static constexpr std::size_t kHeadBytes = 1 << 20;

  TextKey() = default;
  explicit TextKey(std::string_view text) { Append(text); }

  void Clear();
  void Append(std::string_view piece);

  [[nodiscard]] bool Whole() const { return size_ <= kHeadBytes; }
  // The text when Whole(), else its first kHeadBytes bytes.
  [[nodiscard]] std::string_view Head() const { return head_; }
  [[nodiscard]] std::uint64_t Size() const { return size_; }
  [[nodiscard]] std::uint64_t Hash() const;

  // Byte order, exact unless both are longer than kHeadBytes and start
  // alike: those are ordered by size and hash, the same for equal texts.
  [[nodiscard]] int Compare(const TextKey& other) const;
  // Whether Compare's order may differ from the byte order.
  [[nodiscard]] bool OrderUnknown(const TextKey& other) const;
  [[nodiscard]] bool operator==(const TextKey& other) const { return Compare(other) == 0; }

 private:
  std::string head_;
  std::uint64_t size_ = 0;
  TextHasher rest_;  // of the whole text, once it is longer than its head
};

}  // namespace sitegauge::viewer
