// The WHATWG table of named character references, generated into entities.cc
// by gen_entities.py. Immutable; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace sitegauge::htmlx {

struct NamedReference {
  std::string_view name;   // without the leading '&', with ';' when the name has it
  std::string_view value;  // UTF-8, one or two code points
};

// Longest name in the table, in bytes.
inline constexpr std::size_t kMaxNamedReferenceLength = 32;

// All references, sorted by name in byte order.
[[nodiscard]] std::span<const NamedReference> NamedReferences();

// The reference named exactly name, or nullptr.
[[nodiscard]] const NamedReference* FindNamedReference(std::string_view name);

}  // namespace sitegauge::htmlx
