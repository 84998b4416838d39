// The report viewer's reader and views on any input. Properties: where the
// buffer's boundaries fall changes nothing (the same findings, or the same
// failure at the same place); a report that reads becomes a page in which no
// text of the report can open or close an element, and a text with no
// control byte but the line feed; its Markdown summary has no other control
// byte either and stays under 1 MiB, its JUnit XML closes every element it
// opens, and every CSV record has its seven fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "viewer/audit.h"
#include "viewer/formats.h"
#include "viewer/pairs.h"
#include "viewer/report_reader.h"

using sitegauge::fuzz::Check;
using namespace sitegauge::viewer;
using sitegauge::JsonReader;
using sitegauge::Sink;
using sitegauge::TextSource;

namespace {

std::string summary(const ReadResult& r) {
  if (r.Failure) return "failure " + r.Failure->Message;
  const Findings& f = r.Report;
  std::string out =
      f.Target + "|" + std::to_string(f.CrawledCount) + "|" + std::to_string(f.CheckedCount);
  for (const BrokenLink& b : f.Broken) {
    out +=
        "|" + std::string(b.URL) + " " + std::to_string(b.StatusCode) + " " + std::string(b.Error);
    for (const std::uint32_t p : b.Sources) out += " <" + std::string(f.Pages[p]);
  }
  for (const std::string_view u : f.MissingInSitemap) out += "|m " + std::string(u);
  for (const std::string_view u : f.InSitemapNotCrawled) out += "|n " + std::string(u);
  return out;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The fields of each record of an RFC 4180 text; 0 for a record that is cut
// short inside quotes.
std::vector<std::size_t> csvFields(std::string_view csv) {
  std::vector<std::size_t> records;
  std::size_t fields = 1;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      ++fields;
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      records.push_back(fields);
      fields = 1;
      ++i;
    }
  }
  if (quoted) records.push_back(0);
  return records;
}

// The page ends with its own script, the same every time; the rest holds the
// report's texts, and the one script element there is the data.
void checkPage(const std::string& page) {
  const std::string_view head = std::string_view(page).substr(0, page.rfind("<script>"));
  std::string lower;
  for (const char c : head) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  Check(count(lower, "<script") == 1 && count(lower, "</script") == 1,
        "a text opens or closes a script", page);
  Check(count(head, "<!--") == 0, "a text opens a comment", page);
  const std::size_t dataStart = page.find("id=\"report-data\">");
  const std::size_t dataEnd = page.find("</script>", dataStart);
  const std::string_view embedded =
      std::string_view(page).substr(dataStart + 17, dataEnd - dataStart - 17);
  Check(
      embedded.find('<') == std::string_view::npos && embedded.find('>') == std::string_view::npos,
      "a raw angle bracket in the embedded data", std::string(embedded));
}

// No control byte but the line feed and those allowed.
void checkControls(const std::string& out, std::string_view allowed, const std::string& what) {
  for (const char c : out) {
    const auto b = static_cast<unsigned char>(c);
    Check(b == '\n' || allowed.find(c) != std::string_view::npos || (b >= 0x20 && b != 0x7F),
          "a control byte in " + what, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  JsonReader whole(TextSource(input), "in", size + 16);
  const ReadResult read = ReadReport(whole);
  JsonReader pieces(TextSource(input, 3), "in", 16);
  const ReadResult again = ReadReport(pieces);
  Check(summary(read) == summary(again), "buffer boundaries change the result",
        summary(read) + "\n" + summary(again));
  if (read.Failure) return 0;

  const Differences d =
      PairDifferences(read.Report.MissingInSitemap, read.Report.InSitemapNotCrawled);
  const Triage t = TriageOf(read.Report, d);
  AuditView view{Audit{.F = read.Report, .D = d, .T = t}, nullptr, FailOn{}, false, false};
  view.Marks.Classes[0] = true;
  for (const FormatEntry& form : Formats()) {
    std::string out;
    Sink sink = Sink::ToString(&out);
    form.Write(view, sink);
    (void)sink.Finish();
    switch (form.Form) {
      case Format::kHtml:
        checkPage(out);
        break;
      case Format::kText:
        checkControls(out, "", "the text");
        break;
      case Format::kMarkdown:
        Check(out.size() < (1U << 20), "a Markdown summary of 1 MiB or more", out.substr(0, 200));
        checkControls(out, "", "the Markdown");
        break;
      case Format::kJunit:
        Check(count(out, "<testcase ") == count(out, "</testcase>") &&
                  count(out, "<testsuite ") == count(out, "</testsuite>"),
              "an element of the JUnit XML left open", out);
        checkControls(out, "\t", "the XML");
        break;
      case Format::kCsv:
        for (const std::size_t fields : csvFields(out)) {
          Check(fields == 7, "a CSV record without its seven fields", out);
        }
        break;
    }
  }
  return 0;
}
