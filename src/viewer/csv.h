// The report as CSV (RFC 4180: CRLF line ends, fields quoted where they must
// be): a header, then one record per broken link and page that links to it
// (one with an empty page for a link on no page), its cause in a few words
// last ("no such host", "Not Found"). With a baseline, the new
// and the fixed broken links, with a first field saying which.
// Not thread-safe; one call per sink.
#pragma once

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

void WriteCsv(const AuditView& view, Sink& out);

}  // namespace sitegauge::viewer
