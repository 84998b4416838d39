/*
 * Holds the table of output formats and looks its rows up by name or by enum value, handing out
 * pointers and references into that constant table, which stay valid for the whole run.
 */
#include "viewer/formats.h"

#include <array>

#include "viewer/csv.h"
#include "viewer/html.h"
#include "viewer/junit.h"
#include "viewer/markdown.h"
#include "viewer/text.h"

namespace sitegauge::viewer {
namespace {

constexpr std::array kFormats{
    FormatEntry{Format::kHtml, "html", true, WriteHtml, "one self-contained HTML page"},
    FormatEntry{Format::kText, "text", true, WriteText, "plain text for a terminal"},
    FormatEntry{Format::kMarkdown, "markdown", true, WriteMarkdown, "a CI job summary"},
    FormatEntry{Format::kJunit, "junit", true, WriteJunit,
                "JUnit XML, a test case per broken link"},
    FormatEntry{Format::kCsv, "csv", true, WriteCsv, "a row per broken link and page"},
};

}  // namespace

std::span<const FormatEntry> Formats() { return kFormats; }

const FormatEntry* FindFormat(std::string_view name) {
  for (const FormatEntry& e : kFormats) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

const FormatEntry& EntryOf(Format f) {
  for (const FormatEntry& e : kFormats) {
    if (e.Form == f) return e;
  }
  // Reached only for a value that has no row; the first row is the default format.
  return kFormats[0];
}

std::string FormatNames() {
  std::string names;
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    // The last name is told by its index: with five formats, i = 4 gets " or " and 1 to 3 get ",
    // ".
    if (i > 0) names += i + 1 == kFormats.size() ? " or " : ", ";
    names += kFormats[i].Name;
  }
  return names;
}

}  // namespace sitegauge::viewer
