#include "viewer/csv.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "viewer/classify.h"
#include "viewer/escape.h"

namespace sitegauge::viewer {
namespace {

// Above this a field is written in pieces, the sink drained between them,
// and not kept as a copy for each of its link's records.
constexpr std::size_t kLongField = 1 << 16;

void longField(Sink& sink, std::string_view text) {
  const CsvFieldForm form = CsvFormOf(text);
  std::string& out = sink.Buffer();
  if (form.Quoted) out.push_back('"');
  if (form.Formula) out.push_back('\'');
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kLongField);
    // Not inside a UTF-8 sequence.
    while (n < text.size() && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    AppendCsvFieldPiece(&out, text.substr(0, n));
    sink.Drain();
    text.remove_prefix(n);
  }
  if (form.Quoted) out.push_back('"');
}

void field(Sink& sink, std::string_view text) {
  if (text.size() > kLongField) {
    longField(sink, text);
  } else {
    AppendCsvField(&sink.Buffer(), text);
  }
}

void records(Sink& sink, std::string_view change, const Findings& f, const Triage& t,
             std::uint32_t i) {
  const BrokenLink& b = f.Broken[i];
  const std::string_view cause = ShortCause(b.StatusCode, b.Error);
  std::string lead;
  if (!change.empty()) {
    lead += change;
    lead += ',';
  }
  lead += TroubleKey(t.Class[i]);
  lead += t.OnSite[i] ? ",this site," : ",other site,";
  lead += std::to_string(b.StatusCode);
  lead += ',';
  // What every record of the link starts and ends with, escaped once; the
  // long texts are written again for each record instead.
  const bool longTexts =
      b.URL.size() > kLongField || b.Error.size() > kLongField || cause.size() > kLongField;
  std::string head = lead;
  std::string tail;
  if (!longTexts) {
    AppendCsvField(&head, b.URL);
    head += ',';
    AppendCsvField(&head, b.Error);
    head += ',';
    // Last, so that the columns before it stay where they were.
    tail += ',';
    AppendCsvField(&tail, cause);
  }
  tail += "\r\n";
  const auto record = [&](const std::string_view* page) {
    if (longTexts) {
      sink.Buffer() += lead;
      field(sink, b.URL);
      sink.Buffer() += ',';
      field(sink, b.Error);
      sink.Buffer() += ',';
    } else {
      sink.Buffer() += head;
    }
    if (page != nullptr) field(sink, *page);
    if (longTexts) {
      sink.Buffer() += ',';
      field(sink, cause);
    }
    sink.Buffer() += tail;
  };
  if (b.Sources.empty()) record(nullptr);
  for (std::size_t k = 0; k < b.Sources.size(); ++k) {
    record(&f.Pages[b.Sources[k]]);
    if (longTexts || k % 256 == 255) sink.Drain();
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
