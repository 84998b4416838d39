/*
 * Reads and builds the header field values that HTTP/1.1 messages depend on: comma lists, lengths,
 * chunk sizes and a request's own fields. Framing gathers the fields that decide where a body ends
 * and whether the connection stays open. Its Add must see the fields before Chunked and KeepAlive
 * are asked, since both answer from what has been joined so far.
 */
#include "http/fields.h"

#include <algorithm>
#include <limits>

#include "common/strings.h"
#include "http/messages.h"

namespace sitegauge::http {
namespace {

// The limit is that of a signed 64-bit number, although the values are held unsigned.
constexpr std::uint64_t kMaxValue = std::numeric_limits<std::int64_t>::max();

// A decimal number of any length whose value is at most kMaxValue.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 922337203685477580, a next digit of 7
    // gives exactly the limit and passes, while 8 is refused.
    if (v > (kMaxValue - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (EqualsIgnoreAsciiCase(TrimOws(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A trailing comma makes the last token empty: "chunked," gives "".
std::string_view LastToken(std::string_view list) {
  const std::size_t comma = list.rfind(',');
  return TrimOws(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

bool HasBadFieldByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control bytes.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

RequestFields FieldsOfRequest(std::string_view userAgent, std::string_view referer,
                              std::string_view cookie, bool acceptGzip) {
  RequestFields f;
  if (!userAgent.empty()) {
    // An empty userAgent sends no field at all, while one of blanks only sends the field with an
    // empty value.
    f.Items[f.Count++] = {"User-Agent", TrimOws(userAgent).empty() ? "" : userAgent};
  }
  if (!referer.empty()) f.Items[f.Count++] = {"Referer", referer};
  if (!cookie.empty()) f.Items[f.Count++] = {"Cookie", cookie};
  if (acceptGzip) f.Items[f.Count++] = {"Accept-Encoding", "gzip"};
  return f;
}

// Accepts a repeated list if its numbers agree: "5, 5" gives 5, while "5, 6" and "5," give
// nullopt.
std::optional<std::uint64_t> ContentLength(std::string_view value) {
  std::optional<std::uint64_t> first;
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::optional<std::uint64_t> n = decimal(TrimOws(value.substr(0, comma)));
    if (!n || (first && *n != *first)) return std::nullopt;
    first = n;
    if (comma == std::string_view::npos) return first;
    value.remove_prefix(comma + 1);
  }
}

// Stops at the first byte that is no hex digit, so "1a;x" gives 26 with 2 digits. Digits keeps
// counting past an overflow, which lets a caller tell a size that is too large from a missing one.
ChunkSize ReadChunkSize(std::string_view line) {
  ChunkSize c;
  std::uint64_t v = 0;
  bool tooLarge = false;
  for (char ch : line) {
    const int d = HexDigitValue(ch);
    if (d < 0) break;
    ++c.Digits;
    if (v > (kMaxValue - static_cast<std::uint64_t>(d)) / 16) tooLarge = true;
    if (!tooLarge) v = v * 16 + static_cast<std::uint64_t>(d);
  }
  if (c.Digits > 0 && !tooLarge) c.Size = v;
  return c;
}

bool Framing::Add(std::string_view name, std::string_view value) {
  // Repeated fields become one comma list, so Chunked and KeepAlive see them as if sent in a
  // single field.
  auto join = [value](std::string& list) {
    if (!list.empty()) list += ',';
    list += value;
  };
  if (EqualsIgnoreAsciiCase(name, "Content-Length")) {
    const std::optional<std::uint64_t> n = ContentLength(value);
    if (!n) {
      error_ = BadContentLength(value);
      return false;
    }
    if (!lengthSeen_) {
      lengthSeen_ = true;
      length_ = n;
      firstLength_ = value;
    } else if (*n != *length_) {
      error_ = ConflictingLengths(firstLength_, value);
      return false;
    }
  } else if (EqualsIgnoreAsciiCase(name, "Transfer-Encoding")) {
    join(codings_);
  } else if (EqualsIgnoreAsciiCase(name, "Connection")) {
    join(connection_);
  }
  return true;
}

// Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not.
bool Framing::Chunked() const { return EqualsIgnoreAsciiCase(LastToken(codings_), "chunked"); }

bool Framing::KeepAlive(std::string_view proto) const {
  // HTTP/1.0 closes unless keep-alive is asked for; any other version stays open unless close is
  // given.
  return proto == "HTTP/1.0" ? HasToken(connection_, "keep-alive")
                             : !HasToken(connection_, "close");
}

}  // namespace sitegauge::http
