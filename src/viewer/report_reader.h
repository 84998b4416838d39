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
#include "viewer/text_key.h"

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
// Every text is read without a second copy of it: what is kept is held once,
// and a text only compared (a crawled URL, a name in linkSources) or passed
// over is never held whole.
using CrawledHook = std::function<void(const TextKey&)>;
[[nodiscard]] ReadResult ReadReport(JsonReader& reader, const CrawledHook& onCrawled = {});

}  // namespace sitegauge::viewer
