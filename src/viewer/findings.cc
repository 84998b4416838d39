/*
 * Stores the texts of a report in large blocks and sorts status codes into the chart's classes.
 */
#include "viewer/findings.h"

#include <algorithm>
#include <cstring>

namespace sitegauge::viewer {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

}  // namespace

// Returned views stay valid for as long as the blocks do: growing blocks_ moves the pointers, not
// the characters.
std::string_view TextArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  // A quarter of a block is 262144 bytes. Longer texts go their own way, so what a full block
  // leaves unused stays under that size.
  if (text.size() > kBlockSize / 4) {
    // A long text gets a block of its own; the current block stays open for
    // the short ones.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  if (text.size() > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

StatusClass ClassOf(std::int64_t statusCode) {
  if (statusCode == 0) return StatusClass::kNoResponse;
  if (statusCode >= 200 && statusCode <= 299) return StatusClass::kSuccess;
  if (statusCode >= 300 && statusCode <= 399) return StatusClass::kRedirect;
  if (statusCode >= 400 && statusCode <= 499) return StatusClass::kClientError;
  if (statusCode >= 500 && statusCode <= 599) return StatusClass::kServerError;
  // Reached by 1 to 199, 600 and up, and negative codes.
  return StatusClass::kOther;
}

}  // namespace sitegauge::viewer
