// What changed since a baseline, as plain text for a terminal: the counts,
// then the new and fixed broken links, new and gone pages, and new sitemap
// differences. Every text from the reports is made safe for a terminal.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/baseline.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {

void WriteTextChanges(const Audit& audit, const Changes& changes, bool colour, Sink& out);

}  // namespace sitegauge::viewer
