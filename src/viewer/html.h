// The report as one self-contained HTML page: the figures and a chart of the
// link statuses drawn on the server side, and the lists (broken links, crawl
// errors, the sitemap differences) embedded once as JSON that the page's own
// script renders, sorts and filters a screenful at a time. The page loads
// nothing from anywhere: its Content-Security-Policy allows its own style
// sheet and script and nothing else.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

void WriteHtml(const AuditView& view, Sink& out);

}  // namespace sitegauge::viewer
