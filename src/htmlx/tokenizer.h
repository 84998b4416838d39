// An HTML tokenizer that finds start and end tags the way the WHATWG HTML
// tokenization rules do, without tree construction. Text, comments, doctypes
// and raw-text element content are skipped, not reported. Names and values
// are views into the page; nothing is copied or allocated. A Tokenizer is not
// thread-safe; use one per thread. The page must outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitegauge::htmlx {

// One attribute as written in the page.
struct RawAttribute {
  // Not lower-cased.
  std::string_view name;
  // Between the quotes, or unquoted; character references not decoded.
  std::string_view value;
};

enum class TagKind { kStart, kEnd };

// Reads the attributes of a complete tag, in source order, repeated names
// included, straight from the page.
class AttributeReader {
 public:
  // False after the last attribute.
  [[nodiscard]] bool Next(RawAttribute& attribute);

 private:
  friend class Tokenizer;
  enum class Step { kAttribute, kEnd, kSelfClosingEnd, kEndOfInput };

  AttributeReader(std::string_view page, std::size_t pos) : page_(page), pos_(pos) {}
  [[gnu::always_inline]] inline Step Read(RawAttribute& attribute);
  std::size_t Position() const { return pos_; }

  std::string_view page_;
  std::size_t pos_;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view page) : page_(page) {}

  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Advances to the next complete tag. False at end of input; a tag cut off
  // by the end of input is not reported.
  [[nodiscard]] bool Next();

  // The current tag, valid after Next() returned true and until the next call.
  [[nodiscard]] TagKind Kind() const { return kind_; }
  [[nodiscard]] bool SelfClosing() const { return selfClosing_; }
  // The name as written; the tokenizer's name is its ASCII lower-case form
  // (with NUL read as U+FFFD).
  [[nodiscard]] std::string_view RawName() const { return name_; }
  // Whether the lower-cased name equals lowerName (which must be lower case).
  [[nodiscard]] bool NameIs(std::string_view lowerName) const;
  // The attributes of the current tag.
  [[nodiscard]] AttributeReader Attributes() const {
    return AttributeReader(page_, attributesStart_);
  }

 private:
  // kRawText covers RCDATA and RAWTEXT: references in them never matter here.
  enum class Mode { kData, kRawText, kScriptData, kPlaintext };

  // Reads a tag whose name starts at nameStart; false when the input ends
  // first.
  bool ScanTag(std::size_t nameStart, TagKind kind);
  // Switches to the content mode that the current start tag opens, if any.
  void EnterRawText();
  // Position of the '<' of the end tag that closes rawTextName_, or npos.
  std::size_t FindRawTextEnd(std::size_t from) const;
  std::size_t FindScriptEnd(std::size_t from) const;
  // Position just past the next '>' from from, or the end of input.
  std::size_t SkipToGreaterThan(std::size_t from) const;
  // Position just past the comment whose body starts at bodyStart, or the
  // end of input.
  std::size_t SkipComment(std::size_t bodyStart) const;
  // Whether an end tag named rawTextName_ starts at nameStart and ends its name
  // there.
  bool IsAppropriateEndTag(std::size_t nameStart) const;

  const std::string_view page_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::kData;
  std::string_view rawTextName_;

  TagKind kind_ = TagKind::kStart;
  bool selfClosing_ = false;
  std::string_view name_;
  std::size_t attributesStart_ = 0;
};

// Decodes an attribute value as written: character references as WHATWG
// reads them inside attribute values, CR LF and lone CR to LF, NUL to U+FFFD.
void AppendAttributeValue(std::string_view raw, std::string& out);
[[nodiscard]] std::string DecodeAttributeValue(std::string_view raw);

}  // namespace sitegauge::htmlx
