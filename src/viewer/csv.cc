#include "viewer/csv.h"

#include <string>
#include <string_view>

#include "viewer/classify.h"
#include "viewer/escape.h"

namespace sitegauge::viewer {
namespace {

void records(Sink& sink, std::string_view change, const Findings& f, const Triage& t,
             std::uint32_t i) {
  const BrokenLink& b = f.Broken[i];
  std::string head;
  if (!change.empty()) {
    head += change;
    head += ',';
  }
  head += TroubleKey(t.Class[i]);
  head += t.OnSite[i] ? ",this site," : ",other site,";
  head += std::to_string(b.StatusCode);
  head += ',';
  AppendCsvField(&head, b.URL);
  head += ',';
  AppendCsvField(&head, b.Error);
  head += ',';
  // Last, so that the columns before it stay where they were.
  std::string tail = ",";
  AppendCsvField(&tail, ShortCause(b.StatusCode, b.Error));
  tail += "\r\n";
  std::string& out = sink.Buffer();
  if (b.Sources.empty()) {
    out += head;
    out += tail;
  }
  for (std::size_t k = 0; k < b.Sources.size(); ++k) {
    out += head;
    AppendCsvField(&out, f.Pages[b.Sources[k]]);
    out += tail;
    if (k % 256 == 255) sink.Drain();
  }
  sink.Drain();
}

}  // namespace

void WriteCsv(const AuditView& view, Sink& sink) {
  const Audit& a = view;
  const Changes* changes = view.Changed;
  if (changes == nullptr) {
    sink.Buffer() += "class,site,status,url,error,source,cause\r\n";
    for (std::uint32_t i = 0; i < a.F.Broken.size(); ++i) records(sink, "", a.F, a.T, i);
    return;
  }
  sink.Buffer() += "change,class,site,status,url,error,source,cause\r\n";
  for (const std::uint32_t i : changes->NewBroken) records(sink, "new", a.F, a.T, i);
  for (const std::uint32_t i : changes->FixedBroken) {
    records(sink, "fixed", *changes->Old, *changes->OldTriage, i);
  }
}

}  // namespace sitegauge::viewer
