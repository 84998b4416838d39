// The rules of HTTP header fields that both ways of sending a request follow:
// the fields a request carries, the framing a response's fields give its body
// (RFC 9110 section 8.6, RFC 9112 section 6), whether its connection stays
// open, and the list and white-space helpers they read with. Pure functions
// and plain values: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitegauge::http {

// Without the optional white space (blanks and tabs) around a header value.
inline std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Without the line end (CRLF or a bare LF) of a head line.
inline std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Whether the comma-separated list holds token, in any letter case.
[[nodiscard]] bool HasToken(std::string_view list, std::string_view token);

// The last element of a comma-separated list, without white space.
[[nodiscard]] std::string_view LastToken(std::string_view list);

// Whether a field value holds a byte no field value may hold (a control
// other than tab).
[[nodiscard]] bool HasBadFieldByte(std::string_view value);

// The fields a request carries after Host, in the order sent. A value of
// only blanks goes out empty; an empty User-Agent, Referer or Cookie is not
// sent.
struct RequestField {
  std::string_view Name;
  std::string_view Value;
};
struct RequestFields {
  std::array<RequestField, 4> Items;
  std::size_t Count = 0;
  [[nodiscard]] const RequestField* begin() const { return Items.data(); }
  [[nodiscard]] const RequestField* end() const { return Items.data() + Count; }
};
[[nodiscard]] RequestFields FieldsOfRequest(std::string_view userAgent, std::string_view referer,
                                            std::string_view cookie, bool acceptGzip);

// A Content-Length value: one decimal number, or a list of one number repeated
// (as a proxy may merge repeated fields). Leading zeros are allowed; the value,
// not the count of digits, is bounded by 2^63-1. nullopt when it is none.
[[nodiscard]] std::optional<std::uint64_t> ContentLength(std::string_view value);

// A chunk-size (RFC 9112 section 7.1): hex digits, leading zeros allowed, the
// value at most 2^63-1. Digits says how many were read (0: none); nullopt
// when the value is too large.
struct ChunkSize {
  std::optional<std::uint64_t> Size;
  std::size_t Digits = 0;
};
[[nodiscard]] ChunkSize ReadChunkSize(std::string_view line);

// What a final response's fields say about its body and its connection,
// read one field at a time.
class Framing {
 public:
  // Takes one field. False when it leaves the body's end unknown (a length
  // that is no number, lengths that differ); Error() then says why.
  bool Add(std::string_view name, std::string_view value);

  // The body's length: from Content-Length, and none when Transfer-Encoding
  // is given, which takes precedence.
  [[nodiscard]] std::optional<std::uint64_t> Length() const {
    return codings_.empty() ? length_ : std::nullopt;
  }
  // Transfer-Encoding was given; then its last coding says whether the body
  // is chunked, and any other leaves its end to the connection's close.
  [[nodiscard]] bool Coded() const { return !codings_.empty(); }
  [[nodiscard]] bool Chunked() const;
  // Both Transfer-Encoding and Content-Length: the message may have been
  // smuggled past another reader, so its connection is not used again.
  [[nodiscard]] bool Ambiguous() const { return !codings_.empty() && lengthSeen_; }
  // Whether the connection may carry another request, by the protocol and
  // the Connection field, as far as the fields go.
  [[nodiscard]] bool KeepAlive(std::string_view proto) const;
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  std::optional<std::uint64_t> length_;
  std::string firstLength_;  // the first Content-Length value as written
  bool lengthSeen_ = false;
  std::string codings_;
  std::string connection_;
  std::string error_;
};

}  // namespace sitegauge::http
