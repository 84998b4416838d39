// A small RFC 8259 reader for tests that look into the tool's JSON report. It
// is written apart from the tool's own JSON writer and from the streaming
// reader the viewer shares with it, so that a fault in either cannot hide
// itself in the reading.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegauge::realweb {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind Type = Kind::kNull;
  bool Bool = false;
  double Number = 0;
  std::string String;
  std::vector<JsonValue> Array;
  std::vector<std::pair<std::string, JsonValue>> Object;  // in document order

  // The member `key` of an object; null when absent or not an object.
  [[nodiscard]] const JsonValue* Find(std::string_view key) const;
};

struct JsonParse {
  JsonValue Value;
  std::string Error;  // empty when the whole text was one valid document
};

[[nodiscard]] JsonParse ParseJson(std::string_view text);

}  // namespace sitegauge::realweb
