// The report as plain text for a terminal: the counts, the broken links with
// their status and the pages that link to them, the crawl errors, and the two
// sitemap differences with one page written two ways set apart. Every text
// from the report is made safe for a terminal first.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

// With a baseline, what changed. view.Colour: mark headings and statuses with
// ANSI escape sequences.
void WriteText(const AuditView& view, Sink& out);

}  // namespace sitegauge::viewer
