// Many small texts kept back to back in large blocks, so that each costs its
// bytes and not an allocation, and a text built from pieces. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegauge {

// A text built from pieces of unknown number. It grows with realloc, which
// for a large text remaps its pages rather than copying them, so a text of
// any length peaks at about its own size instead of twice it.
class TextBuffer {
 public:
  // Capacity that Clear keeps for the next text; more is given back.
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  TextBuffer() = default;
  TextBuffer(TextBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(data_); }

  void Append(std::string_view piece) {
    if (piece.empty()) return;
    if (capacity_ - size_ < piece.size()) grow(piece.size());
    std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void Clear() {
    size_ = 0;
    if (capacity_ > kKeptCapacity) release();
  }
  [[nodiscard]] std::string_view View() const { return {data_, size_}; }
  [[nodiscard]] std::size_t Size() const { return size_; }

  // The bytes, exactly Size() of them, for the caller to free; the buffer is
  // left empty.
  [[nodiscard]] char* Release() {
    char* out = data_;
    if (size_ < capacity_) {
      if (void* shrunk = std::realloc(data_, size_); shrunk != nullptr)
        out = static_cast<char*>(shrunk);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

 private:
  void grow(std::size_t more) {
    std::size_t capacity = capacity_ < 64 ? 64 : 2 * capacity_;
    if (capacity - size_ < more) capacity = size_ + more;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Bytes of many small texts, back to back in blocks of 1 MiB. A text's bytes
// never move; a text too large for a block gets one of its own.
class TextArena {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;

  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of text, valid for the arena's life.
  std::string_view Add(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > kLarge) {
      // Kept apart, so the current block's room is not wasted.
      Large own(static_cast<char*>(std::malloc(text.size())));
      if (own == nullptr) throw std::bad_alloc();
      std::memcpy(own.get(), text.data(), text.size());
      large_.push_back(std::move(own));
      return {large_.back().get(), text.size()};
    }
    if (kBlockBytes - used_ < text.size() || blocks_.empty()) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

  // The text of `built`, valid for the arena's life; `built` is left empty.
  // A large text is taken over rather than copied, so it is held once.
  std::string_view Keep(TextBuffer& built) {
    if (built.Size() <= kLarge) {
      const std::string_view kept = Add(built.View());
      built.Clear();
      return kept;
    }
    const std::size_t size = built.Size();
    large_.emplace_back(built.Release());
    return {large_.back().get(), size};
  }

  void Clear() {
    blocks_.clear();
    large_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kLarge = kBlockBytes / 4;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  using Large = std::unique_ptr<char, Free>;

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<Large> large_;
  std::size_t used_ = 0;  // of the last block
};

}  // namespace sitegauge
