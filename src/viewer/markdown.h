// The report as GitHub-flavoured Markdown for a CI job summary or a pull
// request comment: a table of the broken links by class and host, the top
// findings, and with a baseline only what changed. Short by construction:
// at most a few hundred rows of capped cells, well within GitHub's 1 MiB
// limit for a job summary, whatever the report's size.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

void WriteMarkdown(const AuditView& view, Sink& out);

}  // namespace sitegauge::viewer
