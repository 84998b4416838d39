/*
 * Names are compared in a front-to-back scan, so a repeated name yields its earliest value, while
 * removal drops each entry of that name.
 */
#include "http/types.h"

#include <algorithm>

#include "common/strings.h"

namespace sitegauge::http {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (EqualsIgnoreAsciiCase(k, name)) return v;
  }
  // Has tells this from a field present with an empty value.
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return EqualsIgnoreAsciiCase(e.first, name); });
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return EqualsIgnoreAsciiCase(e.first, name); });
}

}  // namespace sitegauge::http
