// The report's JSON document (its shape is document.h), written while it is
// made, in parts on a few threads. JsonReference (json_reference.h) is what
// it must equal byte for byte.
#pragma once

#include <cstddef>
#include <string>

#include "common/output.h"
#include "report/link_sources.h"
#include "report/report.h"

namespace sitegauge::report {

// Bounds of the JSON writing: the pieces handed to the output stream, the
// most scratch memory for deriving the link sources, in ids of four bytes (a
// small report takes less: ScratchFor), and the threads that format the
// document (0: one per core, up to 32).
struct JsonLimits {
  std::size_t PieceBytes = 4 << 20;
  std::size_t ScratchIds = kScratchIds;
  unsigned Threads = 0;
};

// The indented JSON document, with its trailing newline, written to w while it
// is made, in pieces of limits.PieceBytes (the last one shorter). The parts are
// formatted on limits.Threads threads at once and written in order, on the
// caller's thread. A write that fails ends the writing: what follows is not
// made.
void WriteJson(const Output& w, const Report& r, const JsonLimits& limits = {});

// The same document as one string.
[[nodiscard]] std::string ToJson(const Report& r);

}  // namespace sitegauge::report
