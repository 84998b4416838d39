#include "common/types.h"

namespace sitegauge {

UrlTable::Interned UrlTable::Intern(std::string_view text) {
  if (auto it = index_.find(text); it != index_.end()) {
    return {it->second, &texts_[it->second], false};
  }
  const auto id = static_cast<UrlId>(texts_.size());
  const std::string& stored = texts_.emplace_back(text);
  index_.emplace(stored, id);
  return {id, &stored, true};
}

std::optional<UrlId> UrlTable::Find(std::string_view text) const {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  return std::nullopt;
}

}  // namespace sitegauge
