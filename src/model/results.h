// The link checker's records: one LinkStatus per URL checked, sixteen bytes
// each. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_arena.h"
#include "model/index_iterator.h"

namespace sitegauge {

// The check of one URL. OK is true exactly when a response came and its status
// lies in 200..399; Err is empty exactly when a response came.
struct LinkStatus {
  std::string URL;
  int StatusCode = 0;
  bool OK = false;
  std::string Err;

  bool operator==(const LinkStatus&) const = default;
};

// Link statuses in the order in which the checks finished, sixteen bytes a
// record. Records added as LinkStatus values own copies of their texts; the
// link checker adds records whose URL is the caller's text, not copied (see
// AddChecked). Iteration gives LinkStatus values.
class Results {
 public:
  // One record's fields, its texts viewed in place.
  struct View {
    std::string_view URL;
    int StatusCode;
    bool OK;
    std::string_view Err;
  };

  using const_iterator = IndexIterator<Results>;
  using iterator = const_iterator;
  using value_type = LinkStatus;

  Results() = default;
  Results(std::initializer_list<LinkStatus> statuses) {
    for (const LinkStatus& s : statuses) push_back(s);
  }
  Results(Results&&) noexcept = default;
  Results& operator=(Results&&) noexcept = default;
  Results(const Results& other) { *this = other; }
  Results& operator=(const Results& other);

  void reserve(std::size_t n) { records_.reserve(n); }
  // Copies the record's texts.
  void push_back(const LinkStatus& s);
  // A record whose URL text is the caller's: it must outlive these Results
  // and every copy of them. err is copied.
  void AddChecked(std::string_view url, int statusCode, bool ok, std::string_view err);

  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  [[nodiscard]] View view(std::size_t i) const;
  [[nodiscard]] LinkStatus operator[](std::size_t i) const;
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, records_.size()}; }
  // The records' storage: the same after a move, so a taker can show that it
  // did not copy.
  [[nodiscard]] const void* data() const { return records_.data(); }

 private:
  struct Record {
    const char* Url;
    std::uint32_t Size : 30;  // of the URL
    std::uint32_t OK : 1;
    std::uint32_t HasErr : 1;
    std::int32_t StatusCode;
  };

  std::vector<Record> records_;
  TextArena texts_;  // copied URLs and every error message
  // The messages of the records that have one, by ascending record index:
  // failures are few, so they are kept apart from the records.
  std::vector<std::pair<std::size_t, std::string_view>> errs_;
};

}  // namespace sitegauge
