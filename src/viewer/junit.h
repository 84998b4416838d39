// The report as JUnit XML for a CI system's test view: a first case that
// passes, "audit of TARGET: N links checked", then one test case per
// broken link, its source pages in the message, failed when the link is a
// finding that fails (--fail-on, broken on this site by default) and skipped
// otherwise; one per sitemap difference too. With a baseline, only what
// changed: new links and differences, and fixed links as passed cases.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

void WriteJunit(const AuditView& view, Sink& out);

}  // namespace sitegauge::viewer
