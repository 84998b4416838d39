// The formats sitegauge-report writes, in one table from which the option
// parser, the usage text and its errors are derived.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/sink.h"
#include "viewer/audit.h"

namespace sitegauge::viewer {

enum class Format { kHtml, kText, kMarkdown, kJunit, kCsv };

using FormatWriter = void (*)(const AuditView& view, Sink& out);

struct FormatEntry {
  Format Form;
  std::string_view Name;
  bool TakesBaseline;  // writes what changed when --baseline is given
  FormatWriter Write;
  std::string_view Blurb;  // for the usage text: what the format is
};

// In the order the usage text lists them; the first is the default.
[[nodiscard]] std::span<const FormatEntry> Formats();
[[nodiscard]] const FormatEntry* FindFormat(std::string_view name);
[[nodiscard]] const FormatEntry& EntryOf(Format f);
// "html, text, markdown, junit or csv"
[[nodiscard]] std::string FormatNames();

}  // namespace sitegauge::viewer
