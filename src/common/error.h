// The one failure type of the program. Failures are values, never exceptions:
// a function that can fail returns its result beside an optional Error.
#pragma once

#include <string>

namespace sitegauge {

struct Error {
  std::string Message;

  bool operator==(const Error&) const = default;
};

}  // namespace sitegauge
