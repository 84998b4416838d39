// A streaming JSON (RFC 8259) reader for documents far larger than memory:
// it holds one buffer of the input, hands out each string as a view, and
// remembers the line and column of every byte it reads, so a failure names
// where it happened. The caller walks the document with BeginObject /
// NextMember, BeginArray / NextElement and the scalar reads; SkipValue
// passes over a value of any shape.
// Failures are sticky: the first one is kept and every later call returns
// false. Not thread-safe; one reader per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sitegauge {

// Fills the span with the next bytes of the input and returns how many it
// wrote: 0 at the end of the input. A failed read sets Failure instead.
struct SourceRead {
  std::size_t Count = 0;
  std::optional<Error> Failure;
};
using Source = std::function<SourceRead(std::span<char>)>;

// Reads an open file descriptor, which the caller owns and closes.
[[nodiscard]] Source FdSource(int fd);
// Hands out text in pieces of at most pieceSize bytes (tests use small pieces
// to put every token across a buffer boundary). text must outlive the source.
[[nodiscard]] Source TextSource(std::string_view text, std::size_t pieceSize = 1 << 20);

// Takes one piece of a string's decoded text, valid only during the call.
using StringPieces = std::function<void(std::string_view)>;

enum class JsonKind { kObject, kArray, kString, kNumber, kBool, kNull, kEnd, kInvalid };

class JsonReader {
 public:
  // name is how messages call the input ("report.json"). bufferSize bounds the
  // memory the reader holds besides the text of the longest string. The
  // default fits in a core's L2 cache with room to spare, so that each read
  // copies the input into cache and the scan finds it there: a buffer larger
  // than L2 makes the whole read about half again slower.
  JsonReader(Source source, std::string name, std::size_t bufferSize = 1 << 17);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The kind of the next value, after white space; kEnd at the end of the
  // input, kInvalid for any other byte. Reads nothing of the value itself.
  [[nodiscard]] JsonKind Peek();

  // Inside an object: true when a member follows, with *key its name (valid
  // until the next call) and the reader at its value, which the caller must
  // read or skip before asking again; false once the closing brace is read.
  [[nodiscard]] bool BeginObject();
  [[nodiscard]] bool NextMember(std::string_view* key);
  // NextMember with the name handed to `piece` instead of held, for names
  // that may be far longer than what the caller keeps of them.
  [[nodiscard]] bool NextMemberPieces(const StringPieces& piece);
  // Inside an array: true when an element follows, false after the closing
  // bracket.
  [[nodiscard]] bool BeginArray();
  [[nodiscard]] bool NextElement();

  // The scalar reads; each fails when the next value is of another kind. A
  // string's view is valid until the next call on the reader. Escapes are
  // decoded; a lone UTF-16 surrogate escape becomes U+FFFD.
  [[nodiscard]] bool ReadString(std::string_view* out);
  [[nodiscard]] bool SkipString();
  // The string's text in order, in pieces (none for an empty string) that
  // the reader does not hold: at most a buffer of it is in memory at once,
  // however long the string is.
  [[nodiscard]] bool ReadStringPieces(const StringPieces& piece);
  // An integer without fraction or exponent that fits in 64 bits.
  [[nodiscard]] bool ReadInt(std::int64_t* out);
  [[nodiscard]] bool ReadBool(bool* out);
  [[nodiscard]] bool ReadNull();
  [[nodiscard]] bool SkipValue();

  // Succeeds when only white space is left.
  [[nodiscard]] bool Finish();

  // Names the part of the document being read, for the messages of later
  // failures ("in \"linkStatuses\": ..."); empty for none.
  void SetContext(std::string context) { context_ = std::move(context); }

  // Records a failure at the current position (or where the last container
  // closed, or where the last member name began) unless one is already
  // recorded. Always returns false.
  bool Fail(std::string_view message);
  bool FailAtLastClose(std::string_view message);
  bool FailAtMemberName(std::string_view message);

  [[nodiscard]] bool Failed() const { return failure_.has_value(); }
  // The first failure: "NAME:LINE:COLUMN: message" (1-based; the column counts
  // bytes), or "NAME: reason" when reading the input failed.
  [[nodiscard]] const std::optional<Error>& Failure() const { return failure_; }

 private:
  struct Place {
    std::uint64_t Line;
    std::uint64_t Column;
  };

  // Keeps buffer_[pos_, end_) and reads more after it; false at the end of
  // the input or on a read failure.
  bool refill();
  // Makes at least n bytes available from pos_ unless the input ends first.
  bool ensure(std::size_t n);
  // Skips white space; false when the input ends first. skipSpaceRun is its
  // slow part, for when the next byte may be white space.
  bool skipSpace();
  bool skipSpaceRun();
  bool expectByte(char c, std::string_view what);
  // The failures that name the byte found instead of the one expected, and
  // an early end; kept apart so that the paths that succeed stay small.
  [[gnu::cold]] bool failFound(std::string_view expected);
  [[gnu::cold]] bool failEarlyEnd();
  bool scanString(bool keep, std::string_view* out);
  // The string's text once it is more than a plain run in the buffer.
  bool scanStringRest(bool keep, std::string_view* out);
  bool scanStringPieces(const StringPieces& piece);
  // Past a separator up to a member name's opening quote: false at the
  // closing brace or on a failure.
  bool toMemberName();
  bool scanEscape(bool keep);
  bool scanUtf8();
  bool scanNumber(std::int64_t* out, bool* integer);
  bool scanLiteral(std::string_view word);
  bool openContainer(char open, bool object);
  [[nodiscard]] Place here() const;
  bool failAt(Place at, std::string_view message);
  [[nodiscard]] std::string found();

  Source source_;
  const std::string name_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;       // input offset of buffer_[0]
  std::uint64_t line_ = 1;       // line of buffer_[pos_]
  std::uint64_t lineStart_ = 0;  // input offset where that line starts
  bool atEnd_ = false;
  bool started_ = false;
  std::string scratch_;  // a string's text when it cannot be a view of buffer_
  std::string key_;      // the last member name
  // One entry per open container: whether it is an object, and whether an
  // entry has been read from it yet.
  struct Open {
    bool Object;
    bool HasEntries;
  };
  std::vector<Open> open_;
  Place lastClose_{1, 1};
  Place memberName_{1, 1};
  std::string context_;
  std::optional<Error> failure_;
};

}  // namespace sitegauge
