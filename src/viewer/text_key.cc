/*
 * Reduces a text that arrives in pieces to its first bytes, its length and a 64-bit hash, so that
 * long texts can be compared without being held. TextKey keeps the start and passes longer texts
 * on to a TextHasher; a text that fits the start is hashed from there.
 */
#include "viewer/text_key.h"

#include <algorithm>
#include <cstring>

namespace sitegauge::viewer {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCD;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53;
  x ^= x >> 33;
  return x;
}

// Copies the bytes because p may not be aligned. The value follows the machine's byte order, so
// hashes are not fit for storing or exchange.
std::uint64_t load(const unsigned char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

void TextHasher::word(std::uint64_t w) {
  h_ ^= w * 0x9E3779B97F4A7C15;
  h_ = ((h_ << 31) | (h_ >> 33)) * 0x87C37B91114253D5;
}

// The result does not depend on the cuts: after pieces of 5 and 6 bytes, one word has been mixed
// in and 3 bytes wait.
void TextHasher::Append(std::string_view piece) {
  size_ += piece.size();
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t n = piece.size();
  if (pendingSize_ != 0) {
    const std::size_t take = std::min(n, 8 - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    n -= take;
    if (pendingSize_ < 8) return;
    word(load(pending_));
    pendingSize_ = 0;
  }
  for (; n >= 8; p += 8, n -= 8) word(load(p));
  std::memcpy(pending_, p, n);
  pendingSize_ = n;
}

std::uint64_t TextHasher::Final() const {
  unsigned char last[8] = {};
  std::memcpy(last, pending_, pendingSize_);
  TextHasher h = *this;
  h.word(load(last));
  // The length tells apart texts that the zero padding makes alike.
  return mix(h.h_ ^ size_);
}

std::uint64_t HashText(std::string_view text) {
  TextHasher h;
  h.Append(text);
  return h.Final();
}

void TextKey::Clear() {
  head_.clear();
  if (head_.capacity() > kHeadBytes) head_.shrink_to_fit();
  size_ = 0;
  rest_ = {};
}

void TextKey::Append(std::string_view piece) {
  if (size_ < kHeadBytes) {
    const std::size_t take = std::min<std::size_t>(piece.size(), kHeadBytes - size_);
    head_.append(piece.data(), take);
    size_ += take;
    piece.remove_prefix(take);
    if (piece.empty()) return;
  }
  if (size_ == kHeadBytes) rest_.Append(head_);
  rest_.Append(piece);
  size_ += piece.size();
}

std::uint64_t TextKey::Hash() const { return Whole() ? HashText(head_) : rest_.Final(); }

// Long texts with the same start are ordered by length, then by hash, not alphabetically;
// OrderUnknown reports such pairs.
int TextKey::Compare(const TextKey& other) const {
  if (const int c = head_.compare(other.head_); c != 0) return c;
  if (Whole() != other.Whole()) return Whole() ? -1 : 1;
  if (Whole() || size_ != other.size_) return size_ < other.size_ ? -1 : size_ > other.size_;
  const std::uint64_t a = Hash(), b = other.Hash();
  return a < b ? -1 : a > b;
}

bool TextKey::OrderUnknown(const TextKey& other) const {
  return !Whole() && !other.Whole() && head_ == other.head_ && Compare(other) != 0;
}

}  // namespace sitegauge::viewer
