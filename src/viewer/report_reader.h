// Reads a sitegauge JSON report into the Findings the views show, in one
// pass over the document and without holding it: of the link graph only the
// pages that link to broken links are kept.
// Not thread-safe; one call per reader.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/json_reader.h"
#include "viewer/findings.h"

namespace sitegauge::viewer {

struct ReadResult {
  Findings Report;
  // Set when the input could not be read, is not JSON, is not a sitegauge
  // report or ends early; the message names the input and the position.
  std::optional<Error> Failure;
};

// The members may come in any order, and members the report does not have
// are passed over. When linkSources comes before linkStatuses, every list of
// it is held until the statuses are known.
// onCrawled, when set, sees each crawled URL in the report's order.
using CrawledHook = std::function<void(std::string_view)>;
[[nodiscard]] ReadResult ReadReport(JsonReader& reader, const CrawledHook& onCrawled = {});

}  // namespace sitegauge::viewer
