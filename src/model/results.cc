/*
 * Keeps the outcomes of link checks as small records, with error texts in a side list keyed by
 * record index. Adding ends in AddChecked, also when copying, and view joins a record with its
 * error again.
 */
#include "model/results.h"

#include <algorithm>

namespace sitegauge {

// Records hold bare pointers, so each URL is copied into this arena. The copy thus owns even the
// URLs that other only borrowed.
Results& Results::operator=(const Results& other) {
  if (this == &other) return *this;
  records_.clear();
  errs_.clear();
  texts_.Clear();
  records_.reserve(other.size());
  for (std::size_t i = 0; i < other.size(); ++i) {
    const View v = other.view(i);
    AddChecked(texts_.Add(v.URL), v.StatusCode, v.OK, v.Err);
  }
  return *this;
}

void Results::push_back(const LinkStatus& s) {
  AddChecked(texts_.Add(s.URL), s.StatusCode, s.OK, s.Err);
}

void Results::AddChecked(std::string_view url, int statusCode, bool ok, std::string_view err) {
  static_assert(sizeof(Record) == 16);
  // Must run before the record is added: size() is then its index, and errs_ stays ascending, as
  // the search in view needs.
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
    // HasErr is set only along with an entry here, so the result needs no check against end().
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
