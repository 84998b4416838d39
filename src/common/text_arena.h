// Many small texts kept back to back in large blocks, so that each costs its
// bytes and not an allocation. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace sitegauge {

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
    if (text.size() > kBlockBytes / 4) {
      // Kept apart, so the current block's room is not wasted.
      auto own = std::make_unique_for_overwrite<char[]>(text.size());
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

  void Clear() {
    blocks_.clear();
    large_.clear();
    used_ = 0;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;
  std::size_t used_ = 0;  // of the last block
};

}  // namespace sitegauge
