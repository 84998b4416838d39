// Texts from a report (URLs and error messages come from the audited site)
// made safe for the place they are written to. Pure functions, safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/sink.h"

namespace sitegauge::viewer {

// Above this a text goes to a sink in pieces of this size (cut between UTF-8
// sequences), the sink drained between them, so that the output buffer never
// holds a copy of a long text whole.
inline constexpr std::size_t kLongText = 1 << 16;
using Escape = void (*)(std::string* out, std::string_view text);
// For an escape that treats each UTF-8 sequence on its own, so that the
// pieces come out as the whole text would.
void AppendInPieces(Sink& sink, std::string_view text, Escape escape);

// HTML text content: `&`, `<` and `>` as character references, and control
// characters other than tab and line feed, and bytes that are not UTF-8, as
// U+FFFD, which the HTML parser would make of most of them anyway.
void AppendHtmlText(std::string* out, std::string_view text);

// A double-quoted HTML attribute value: as text, and `"` and `'` as
// character references too.
void AppendHtmlAttribute(std::string* out, std::string_view text);

// True for a URL that may become a link: one that starts with "http://" or
// "https://" (letter case aside), so its scheme cannot be javascript: or
// data: however a browser reads the rest.
[[nodiscard]] bool IsWebUrl(std::string_view url);

// A terminal line: control characters (C0, DEL and C1) and bytes that are not
// UTF-8 written as \xNN or \uNNNN, so a text cannot move the cursor, change
// colours or end the line.
void AppendTerminalText(std::string* out, std::string_view text);
void AppendTerminalText(Sink& sink, std::string_view text);

// XML 1.0 character data and double-quoted attribute values: the markup
// characters as references, and the controls XML cannot carry (all but tab
// and line feed, which an attribute writes as references), C1 controls and
// bytes that are not UTF-8 as U+FFFD.
void AppendXmlText(std::string* out, std::string_view text);
void AppendXmlAttribute(std::string* out, std::string_view text);

// Text inside a GitHub-flavoured Markdown table cell: every punctuation mark
// that could start markup or end the cell behind a backslash, and controls
// (line breaks included) and bytes that are not UTF-8 as U+FFFD.
void AppendMarkdownText(std::string* out, std::string_view text);

// A code span inside such a cell, for URLs: shown as written, never made a
// link or markup by GitHub's autolinking; `|` behind a backslash, controls
// and bytes that are not UTF-8 as U+FFFD.
void AppendMarkdownCode(std::string* out, std::string_view text);

// One field of an RFC 4180 record: quoted, with its quotes doubled, when it
// holds a comma, a quote or a line break; other controls and bytes that are
// not UTF-8 as U+FFFD. A field that a spreadsheet would take for a formula
// (one that starts with =, +, -, @, a tab or a carriage return) is quoted
// and starts with a '.
void AppendCsvField(std::string* out, std::string_view text);

// The same in parts, for a text too long to hold twice: the field's form
// from the whole text, then its characters a piece at a time (each piece
// whole UTF-8 sequences), between the quotes and the ' when the form has them.
struct CsvFieldForm {
  bool Quoted = false;
  bool Formula = false;
};
[[nodiscard]] CsvFieldForm CsvFormOf(std::string_view text);
void AppendCsvFieldPiece(std::string* out, std::string_view text);

}  // namespace sitegauge::viewer
