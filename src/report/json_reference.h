// The report's JSON document as one plain writer makes it, on one thread,
// from nothing but the report's views: what WriteJson means. The parts that
// WriteJson makes on many threads must equal it byte for byte; the tests and
// the benchmarks compare with it. Not for runs: it holds the whole document.
#pragma once

#include <string>

#include "report/report.h"

namespace sitegauge::report {

[[nodiscard]] std::string JsonReference(const Report& r);

}  // namespace sitegauge::report
