// A report read from a text and written in one format, as sitegauge-report
// writes it without a baseline, for the viewer's tests and the fuzzer.
#pragma once

#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/sink.h"
#include "viewer/audit.h"
#include "viewer/formats.h"
#include "viewer/report_reader.h"

namespace sitegauge::viewer {

// What the formats write from: a report read whole, with what is derived.
struct ReadForTest {
  explicit ReadForTest(std::string_view json) {
    JsonReader reader(TextSource(json), "report.json");
    Read = ReadReport(reader);
    D = PairDifferences(Read.Report.MissingInSitemap, Read.Report.InSitemapNotCrawled);
    T = TriageOf(Read.Report, D);
  }
  // The view without a baseline; marks: --fail-on's, broken when not given.
  [[nodiscard]] AuditView View(const FailOn* failOn = nullptr, bool colour = false) const {
    AuditView v{Audit{.F = Read.Report, .D = D, .T = T}, nullptr, FailOn{}, false, colour};
    if (failOn != nullptr) {
      v.Marks = *failOn;
      v.FailOnGiven = failOn->Any();
    } else {
      v.Marks.Classes[static_cast<std::size_t>(Trouble::kBroken)] = true;
    }
    return v;
  }

  ReadResult Read;
  Differences D;
  Triage T;
};

inline std::string RenderForTest(const AuditView& view, Format form) {
  std::string out;
  Sink sink = Sink::ToString(&out);
  EntryOf(form).Write(view, sink);
  (void)sink.Finish();
  return out;
}

}  // namespace sitegauge::viewer
