// A property check for fuzz targets: on failure, say what broke and abort so
// libFuzzer records the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sitegauge::fuzz {

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace sitegauge::fuzz
