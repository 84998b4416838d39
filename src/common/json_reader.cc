/*
 * Reads JSON through a single buffer that a Source fills, with the unread bytes at buffer_[pos_,
 * end_). Each public read skips white space to the first byte of a token, then hands over to a
 * scanner for a string, number or literal, and open_ tells the member and element steps whether a
 * separator is due. A scanner that runs out of bytes calls refill, which moves the unread bytes
 * and so ends every view into the buffer; text that must last is copied out first. A false return
 * may mean a closed container, the end of the input or a failure, and failure_ tells them apart.
 * Once failure_ is set, it is never replaced.
 */
#include "common/json_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/scan.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge {
namespace {

// Deeper than any report; the bound keeps a hostile document from growing
// the container stack without end.
constexpr std::size_t kMaxDepth = 512;

// The four hex digits at p as a number, or -1.
int hex4(const char* p) {
  // Stops at the first byte that is no hex digit; the caller must have four readable bytes at p.
  // For "00e9" v goes 0, 0, 14, 233.
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = HexDigitValue(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const StringPieces kDropPieces = [](std::string_view) {};

}  // namespace

Source FdSource(int fd) {
  return [fd](std::span<char> into) -> SourceRead {
    for (;;) {
      const ssize_t n = ::read(fd, into.data(), into.size());
      if (n >= 0) return {.Count = static_cast<std::size_t>(n), .Failure = std::nullopt};
      // A read interrupted by a signal has taken nothing from the input, so it is tried again
      // instead of ending the document.
      if (errno != EINTR) return {.Count = 0, .Failure = Error{std::strerror(errno)}};
    }
  };
}

// The offset lives in the closure and moves on with each call. Once it reaches text.size(), n is
// 0, which is how a source signals the end.
Source TextSource(std::string_view text, std::size_t pieceSize) {
  return [text, pieceSize, offset = std::size_t{0}](std::span<char> into) mutable -> SourceRead {
    const std::size_t n = std::min({into.size(), pieceSize, text.size() - offset});
    std::memcpy(into.data(), text.data() + offset, n);
    offset += n;
    return {.Count = n, .Failure = std::nullopt};
  };
}

// The floor of 16 gives refill a size that doubling can grow, and leaves room for the 12 bytes
// that scanEscape may ask for.
JsonReader::JsonReader(Source source, std::string name, std::size_t bufferSize)
    : source_(std::move(source)),
      name_(std::move(name)),
      buffer_(std::max<std::size_t>(bufferSize, 16)) {}

bool JsonReader::refill() {
  if (atEnd_ || failure_) return false;
  // Moving the unread bytes to the front must leave base_ + pos_ unchanged, since places are
  // computed from it. With base_ 100, pos_ 30 and end_ 37, seven bytes move, and base_ becomes
  // 130, pos_ 0 and end_ 7: the reader is still at offset 130.
  const std::size_t keep = end_ - pos_;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
    end_ = keep;
  }
  // A full buffer would leave an empty span for the source, and its count of 0 would pass for the
  // end of the input.
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  SourceRead got = source_(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
  if (got.Failure) {
    failure_ = Error{name_ + ": " + got.Failure->Message};
    return false;
  }
  if (got.Count == 0) {
    atEnd_ = true;
    return false;
  }
  end_ += got.Count;
  return true;
}

// On false the bytes that did arrive are still there from pos_, and the caller checks failure_ or
// atEnd_ to learn why there are too few.
bool JsonReader::ensure(std::size_t n) {
  while (end_ - pos_ < n) {
    if (!refill()) return false;
  }
  return true;
}

bool JsonReader::skipSpace() {
  if (pos_ < end_ && started_) [[likely]] {
    // Most values follow their separator with no white space between...
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    // Lets through any byte above the space, even one that starts no JSON token; the caller's own
    // check of the byte rejects it.
    if (c > ' ') return true;
    // ...and in an indented document most of the others follow a line feed
    // and some blanks.
    if (c == '\n' && end_ - pos_ > 16) {
      if (const std::size_t k = scan::Indent(buffer_.data() + pos_ + 1); k != scan::kNoIndent) {
        // The line start must be set while pos_ is still on the line feed. With the feed at input
        // offset 10 and two blanks after it, lineStart_ becomes 11 and the reader stops at offset
        // 13, which is column 3.
        ++line_;
        lineStart_ = base_ + pos_ + 1;
        pos_ += 1 + k;
        return true;
      }
    }
  }
  return skipSpaceRun();
}

bool JsonReader::skipSpaceRun() {
  // Runs once, before any white space is skipped, so a mark that follows a blank is left in place
  // as an ordinary unexpected byte. Moving lineStart_ past the mark makes the byte after it column
  // 1. A document shorter than three bytes just goes on to the loop.
  if (!started_) [[unlikely]] {
    started_ = true;
    // A byte order mark may open the text (RFC 8259, section 8.1).
    if (ensure(3) && std::memcmp(buffer_.data() + pos_, "\xEF\xBB\xBF", 3) == 0) {
      pos_ += 3;
      lineStart_ = base_ + pos_;
    }
  }
  for (;;) {
    const scan::BlankRun run = scan::SkipBlanks(buffer_.data(), pos_, end_);
    if (run.Feeds != 0) {
      line_ += run.Feeds;
      // AfterLastFeed is an index into the buffer, so it has to become an input offset before
      // refill shifts the bytes.
      lineStart_ = base_ + run.AfterLastFeed;
    }
    pos_ = run.Stop;
    if (pos_ < end_) return true;
    if (!refill()) return false;
  }
}

JsonReader::Place JsonReader::here() const { return {line_, base_ + pos_ - lineStart_ + 1}; }

// Keeps the first failure, so callers may report again on the way out without hiding the cause.
// The constant false lets them write return Fail(...) directly.
bool JsonReader::failAt(Place at, std::string_view message) {
  if (!failure_) {
    std::string text =
        Format("%s:%llu:%llu: ", name_.c_str(), static_cast<unsigned long long>(at.Line),
               static_cast<unsigned long long>(at.Column));
    if (!context_.empty()) text += "in " + context_ + ": ";
    text += message;
    failure_ = Error{std::move(text)};
  }
  return false;
}

bool JsonReader::Fail(std::string_view message) { return failAt(here(), message); }

bool JsonReader::FailAtLastClose(std::string_view message) { return failAt(lastClose_, message); }

bool JsonReader::FailAtMemberName(std::string_view message) { return failAt(memberName_, message); }

std::string JsonReader::found() {
  if (pos_ >= end_ && !ensure(1)) return "the end of the document";
  const auto c = static_cast<unsigned char>(buffer_[pos_]);
  if (c > 0x20 && c < 0x7F) return Format("'%c'", c);
  return Format("byte 0x%02X", c);
}

// found() may refill the buffer, but that leaves base_ + pos_ alone, so the place is still that of
// the offending byte. If that refill fails to read, its error is already in failure_ and stays.
bool JsonReader::failFound(std::string_view expected) {
  return Fail(std::string(expected) + ", found " + found());
}

// A failed read also looks like missing bytes; its own message is kept in that case.
bool JsonReader::failEarlyEnd() { return failure_ ? false : Fail("the document ends early"); }

// On a mismatch pos_ stays on the wrong byte, so that the message gives its place and value.
bool JsonReader::expectByte(char c, std::string_view what) {
  if (!skipSpace()) [[unlikely]] {
    return failEarlyEnd();
  }
  if (buffer_[pos_] != c) [[unlikely]] {
    return failFound(what);
  }
  ++pos_;
  return true;
}

// Judges by the first byte alone, so "nul" counts as kNull here and fails later in scanLiteral. On
// any kind but kEnd, and without a failure, pos_ is left on that byte, which is why ReadBool and
// SkipValue can look at buffer_[pos_] directly.
JsonKind JsonReader::Peek() {
  if (failure_) return JsonKind::kInvalid;
  if (!skipSpace()) return failure_ ? JsonKind::kInvalid : JsonKind::kEnd;
  switch (buffer_[pos_]) {
    case '{':
      return JsonKind::kObject;
    case '[':
      return JsonKind::kArray;
    case '"':
      return JsonKind::kString;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case 'n':
      return JsonKind::kNull;
    default:
      return buffer_[pos_] == '-' || isDigit(buffer_[pos_]) ? JsonKind::kNumber
                                                            : JsonKind::kInvalid;
  }
}

bool JsonReader::openContainer(char open, bool object) {
  if (failure_) return false;
  // Looks at the byte before blaming the depth, so that a value of the wrong kind at the limit
  // still gets the "expected" message. With 512 containers open, the 513th opening is refused.
  if (open_.size() >= kMaxDepth && skipSpace() && buffer_[pos_] == open) {
    return Fail("the document nests too deeply");
  }
  if (!expectByte(open, object ? "expected an object" : "expected an array")) return false;
  open_.push_back({.Object = object, .HasEntries = false});
  return true;
}

bool JsonReader::BeginObject() { return openContainer('{', true); }
bool JsonReader::BeginArray() { return openContainer('[', false); }

// Needs the innermost open container to be an object, as it reads and pops the last entry of
// open_.
bool JsonReader::toMemberName() {
  if (failure_) return false;
  if (!skipSpace()) return failEarlyEnd();
  char c = buffer_[pos_];
  if (c == '}') {
    // Taken before pos_ moves, so that FailAtLastClose points at the brace itself.
    lastClose_ = here();
    ++pos_;
    open_.pop_back();
    return false;
  }
  // The closing brace was accepted only above, before any comma. In {"a":1,} the byte after the
  // comma is '}', which fails the quote check below.
  if (open_.back().HasEntries) {
    if (c != ',') return failFound("expected ',' or '}' after an object member");
    ++pos_;
    if (!skipSpace()) return failEarlyEnd();
    c = buffer_[pos_];
  }
  if (c != '"') return failFound("expected a member name in double quotes");
  memberName_ = here();
  ++pos_;
  return true;
}

bool JsonReader::NextMember(std::string_view* key) {
  if (!toMemberName()) return false;
  std::string_view name;
  if (!scanString(true, &name)) return false;
  // The name must outlive the reads up to its value, which may refill the buffer.
  key_.assign(name);
  if (!expectByte(':', "expected ':' after a member name")) return false;
  open_.back().HasEntries = true;
  *key = key_;
  return true;
}

// The pieces go out while the name is being scanned, so the callback may already have run when
// this returns false, for instance for a missing colon.
bool JsonReader::NextMemberPieces(const StringPieces& piece) {
  if (!toMemberName() || !scanStringPieces(piece)) return false;
  if (!expectByte(':', "expected ':' after a member name")) return false;
  open_.back().HasEntries = true;
  return true;
}

bool JsonReader::NextElement() {
  if (failure_) return false;
  if (!skipSpace()) return failEarlyEnd();
  const char c = buffer_[pos_];
  if (c == ']') {
    lastClose_ = here();
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (open_.back().HasEntries) {
    if (c != ',') return failFound("expected ',' or ']' after an array element");
    // What follows the comma is not looked at. For [1,] this returns true, and the read of the
    // next value then fails at the bracket.
    ++pos_;
  }
  open_.back().HasEntries = true;
  return true;
}

// Consumes the opening quote here, because the string scanners start at the first byte of the
// text.
bool JsonReader::ReadString(std::string_view* out) {
  return expectByte('"', "expected a string") && scanString(true, out);
}

// Escapes and UTF-8 are still checked; only the copying is left out, and with keep false the null
// out is never written.
bool JsonReader::SkipString() {
  return expectByte('"', "expected a string") && scanString(false, nullptr);
}

bool JsonReader::ReadStringPieces(const StringPieces& piece) {
  return expectByte('"', "expected a string") && scanStringPieces(piece);
}

bool JsonReader::scanString(bool keep, std::string_view* out) {
  // Most strings are plain text that ends in the buffer.
  if (const std::size_t close = scan::ReadTextEnd(buffer_.data(), pos_, end_);
      close < end_ && buffer_[close] == '"') [[likely]] {
    if (keep) *out = std::string_view(buffer_.data() + pos_, close - pos_);
    pos_ = close + 1;
    return true;
  }
  // pos_ has not moved, so the slow path starts over from the first byte of the text.
  return scanStringRest(keep, out);
}

// start marks the first byte not yet in scratch_. For ab\ncd, save appends "ab", scanEscape
// appends the line feed, start moves past the escape, and the closing quote appends "cd". If
// nothing was ever saved, the result is a view of the buffer and no copy is made.
bool JsonReader::scanStringRest(bool keep, std::string_view* out) {
  scratch_.clear();
  bool copied = false;
  std::size_t start = pos_;
  // Before anything that may move the buffer, the text so far goes to scratch_.
  const auto save = [&] {
    if (keep) scratch_.append(buffer_.data() + start, pos_ - start);
    copied = true;
  };
  for (;;) {
    pos_ = scan::ReadTextEnd(buffer_.data(), pos_, end_);
    if (pos_ == end_) {
      save();
      if (!refill()) return failure_ ? false : Fail("the document ends inside a string");
      // refill has moved the reading position to the front of the buffer, so the old start no
      // longer means anything.
      start = pos_;
      continue;
    }
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c == '"') {
      if (keep) {
        if (copied) {
          scratch_.append(buffer_.data() + start, pos_ - start);
          *out = scratch_;
        } else {
          *out = std::string_view(buffer_.data() + start, pos_ - start);
        }
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      // The text before the escape must be in scratch_ first: scanEscape appends its character
      // there and may refill.
      save();
      if (!scanEscape(keep)) return false;
      start = pos_;
      continue;
    }
    if (c < 0x20) return Fail("a control character in a string must be escaped");
    // A UTF-8 sequence has at most four bytes. If the input ends before four are there, scanUtf8
    // decides with what is left.
    if (end_ - pos_ < 4 && !atEnd_) {
      // The sequence may go on past the buffer's end.
      save();
      ensure(4);
      if (failure_) return false;
      start = pos_;
    }
    if (!scanUtf8()) return false;
  }
}

bool JsonReader::scanStringPieces(const StringPieces& piece) {
  std::size_t start = pos_;
  // Each run of plain text goes out before anything that may move the
  // buffer; each escape goes out on its own.
  const auto flush = [&] {
    if (pos_ > start) piece(std::string_view(buffer_.data() + start, pos_ - start));
  };
  for (;;) {
    pos_ = scan::ReadTextEnd(buffer_.data(), pos_, end_);
    if (pos_ == end_) {
      flush();
      if (!refill()) return failure_ ? false : Fail("the document ends inside a string");
      start = pos_;
      continue;
    }
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c == '"') {
      flush();
      ++pos_;
      return true;
    }
    if (c == '\\') {
      flush();
      // scratch_ holds just this one escape, so the memory used does not grow with the string.
      scratch_.clear();
      if (!scanEscape(true)) return false;
      piece(scratch_);
      start = pos_;
      continue;
    }
    if (c < 0x20) return Fail("a control character in a string must be escaped");
    if (end_ - pos_ < 4 && !atEnd_) {
      // ensure moves the bytes, so the run up to here goes out first, and start is set again
      // afterwards.
      flush();
      ensure(4);
      if (failure_) return false;
      start = pos_;
    }
    if (!scanUtf8()) return false;
  }
}

bool JsonReader::scanUtf8() {
  // The view stops at end_, since the buffer beyond it may hold stale bytes.
  const std::size_t n = Utf8SequenceLength(std::string_view(buffer_.data(), end_), pos_);
  if (n == 0) {
    // A sequence that the end of the input cuts short is an early end.
    const auto lead = static_cast<unsigned char>(buffer_[pos_]);
    const std::size_t wanted = lead >= 0xF5   ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    // The bytes E2 82 at the very end are cut short: the lead wants three, two are left, and 82 is
    // a continuation byte. With a quote after them and the input ending there, the loop meets a
    // byte that is no continuation, and the text is called not UTF-8.
    bool cut = atEnd_ && end_ - pos_ < wanted;
    for (std::size_t k = pos_ + 1; cut && k < end_; ++k) {
      cut = (static_cast<unsigned char>(buffer_[k]) & 0xC0) == 0x80;
    }
    return Fail(cut ? "the document ends inside a string" : "the text is not UTF-8");
  }
  pos_ += n;
  return true;
}

bool JsonReader::scanEscape(bool keep) {
  if (!ensure(2)) return failure_ ? false : Fail("the document ends inside a string");
  const char e = buffer_[pos_ + 1];
  char plain = 0;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      plain = e;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return Fail("an unknown escape in a string");
  }
  if (plain != 0) {
    if (keep) scratch_.push_back(plain);
    pos_ += 2;
    return true;
  }
  // \uXXXX, and a second one when the first is a high surrogate.
  ensure(12);
  // Coming up short of 12 bytes is no error in itself, since a lone escape needs only six; only a
  // failed read stops here.
  if (failure_) return false;
  if (end_ - pos_ < 6 && atEnd_) return Fail("the document ends inside a string");
  const int unit = hex4(buffer_.data() + pos_ + 2);
  if (unit < 0) return Fail("expected four hex digits after \\u");
  char32_t rune = static_cast<char32_t>(unit);
  std::size_t length = 6;
  if (unit >= 0xD800 && unit <= 0xDBFF && end_ - pos_ >= 12 && buffer_[pos_ + 6] == '\\' &&
      buffer_[pos_ + 7] == 'u') {
    const int low = hex4(buffer_.data() + pos_ + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
             (static_cast<char32_t>(low) - 0xDC00);
      length = 12;
    }
  }
  // A surrogate that is still here found no partner, and it has no valid UTF-8 form.
  if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;
  if (keep) AppendUtf8(rune, scratch_);
  pos_ += length;
  return true;
}

bool JsonReader::scanNumber(std::int64_t* out, bool* integer) {
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, read byte by byte since
  // numbers are short; the value is kept only while it is an integer that fits.
  const auto next = [&]() -> int {
    // Looks at the next byte without consuming it; -1 means the end or a failed read. Refilling in
    // the middle of a number is fine, because the value is gathered in magnitude and not as a
    // view.
    if (pos_ >= end_ && !refill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  };
  const auto noDigit = [&](int c, std::string_view where) {
    if (failure_) return false;
    return Fail(c < 0 ? std::string("the document ends early")
                      : "expected a digit " + std::string(where));
  };
  const auto digits = [&](std::string_view where) {
    if (int c = next(); c < 0 || !isDigit(static_cast<char>(c))) return noDigit(c, where);
    while (true) {
      const int c = next();
      if (c < 0 || !isDigit(static_cast<char>(c))) break;
      ++pos_;
    }
    return !failure_;
  };
  bool negative = false;
  if (next() == '-') {
    negative = true;
    ++pos_;
  }
  const int first = next();
  if (first < 0 || !isDigit(static_cast<char>(first))) return noDigit(first, "in a number");
  // Magnitudes up to 2^63 are kept; one more digit would overflow.
  std::uint64_t magnitude = 0;
  bool fits = true;
  ++pos_;
  magnitude = static_cast<std::uint64_t>(first - '0');
  // After a leading zero no more digits are taken, so in 01 the 1 is left for the caller, where it
  // fails as a missing separator.
  if (first != '0') {
    for (int c = next(); c >= 0 && isDigit(static_cast<char>(c)); c = next()) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // For 18446744073709551616 the last step has magnitude 1844674407370955161 and d 6, and (max
      // - 6) / 10 is one less, so fits turns false. From then on the digits are consumed but no
      // longer added.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  if (failure_) return false;
  *integer = true;
  if (next() == '.') {
    ++pos_;
    *integer = false;
    if (!digits("after a decimal point")) return false;
  }
  if (const int c = next(); c == 'e' || c == 'E') {
    ++pos_;
    *integer = false;
    if (const int sign = next(); sign == '+' || sign == '-') ++pos_;
    if (!digits("in an exponent")) return false;
  }
  if (failure_) return false;
  // The negative range reaches one further. For -9223372036854775808 the magnitude is 2^63, and 0
  // - magnitude wraps to the same bits, which are INT64_MIN. *out is left alone when the number is
  // no such integer.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (!fits || magnitude > limit) *integer = false;
  if (*integer) {
    *out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool JsonReader::ReadInt(std::int64_t* out) {
  if (Peek() != JsonKind::kNumber) return failure_ ? false : failFound("expected an integer");
  // Taken before the scan, so that the message points at the start of the number and not past its
  // end.
  const Place at = here();
  bool integer = false;
  if (!scanNumber(out, &integer)) return false;
  if (!integer) return failAt(at, "expected an integer that fits in 64 bits");
  return true;
}

bool JsonReader::scanLiteral(std::string_view word) {
  ensure(word.size());
  if (failure_) return false;
  const std::string_view there(buffer_.data() + pos_, std::min(end_ - pos_, word.size()));
  if (there != word) {
    // Input that stops within the word, such as "nul", is an early end; a wrong byte is an
    // unexpected value. pos_ has not moved, so both name the start of the word.
    if (atEnd_ && word.starts_with(there)) return Fail("the document ends early");
    return failFound("expected a JSON value");
  }
  pos_ += word.size();
  return true;
}

bool JsonReader::ReadBool(bool* out) {
  if (Peek() != JsonKind::kBool) return failure_ ? false : failFound("expected true or false");
  *out = buffer_[pos_] == 't';
  return scanLiteral(*out ? "true" : "false");
}

bool JsonReader::ReadNull() {
  if (Peek() != JsonKind::kNull) return failure_ ? false : failFound("expected null");
  return scanLiteral("null");
}

// Goes by the size of open_ instead of recursion, so nesting uses no call stack. In [1,[2]] from
// depth 0, the size goes to 1, then 2; after the 2 the inner bracket brings it back to 1 and the
// outer one to 0, which ends the loop.
bool JsonReader::SkipValue() {
  const std::size_t depth = open_.size();
  for (;;) {
    bool ok = true;
    switch (Peek()) {
      case JsonKind::kObject:
        ok = BeginObject();
        break;
      case JsonKind::kArray:
        ok = BeginArray();
        break;
      case JsonKind::kString:
        ok = SkipString();
        break;
      case JsonKind::kNumber: {
        std::int64_t unused = 0;
        bool integer = false;
        ok = scanNumber(&unused, &integer);
        break;
      }
      case JsonKind::kBool:
        ok = scanLiteral(buffer_[pos_] == 't' ? "true" : "false");
        break;
      case JsonKind::kNull:
        ok = scanLiteral("null");
        break;
      case JsonKind::kEnd:
        return failEarlyEnd();
      case JsonKind::kInvalid:
        return failure_ ? false : failFound("expected a JSON value");
    }
    if (!ok) return false;
    // Close what the value ended, up to where the next value starts.
    for (;;) {
      if (open_.size() == depth) return true;
      // A name is passed over like a string value, never held.
      const bool more = open_.back().Object ? NextMemberPieces(kDropPieces) : NextElement();
      // The step also returns false when it closes a container, so only failure_ shows that
      // something went wrong; otherwise the loop goes on to the enclosing container.
      if (failure_) return false;
      if (more) break;
    }
  }
}

bool JsonReader::Finish() {
  if (failure_) return false;
  if (skipSpace()) return failFound("unexpected text after the end of the document");
  // skipSpace returns false for a clean end and for a failed read alike, and only the first counts
  // as success.
  return !failure_;
}

}  // namespace sitegauge
