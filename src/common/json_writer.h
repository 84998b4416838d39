// A streaming JSON (RFC 8259) writer into one std::string, in the indented
// form the tool prints: two blanks per level, `"key": value`, `[]` and `{}`
// for empty containers, no other blanks. Knows nothing of what it writes.
// Not thread-safe; one writer per document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegauge {

// Appends s as a JSON string, quotes included. `"` and `\` are escaped with a
// backslash, as are \b \f \n \r \t; other bytes below 0x20 and `<`, `>`, `&`
// become \u00XX (lower-case hex), U+2028 and U+2029 become \u2028 and \u2029,
// and each byte that does not start a valid UTF-8 sequence becomes \ufffd.
// Everything else, `/` and 0x7F included, is copied unchanged.
void AppendJsonString(std::string* out, std::string_view s);

class JsonWriter {
  struct Level {
    char Close;
    bool HasEntries;
  };

 public:
  // Where a writer stands in the document: the containers open around it.
  class Place {
   public:
    Place() = default;

   private:
    friend class JsonWriter;
    std::vector<Level> levels_;
  };

  // Appends to *out, which must outlive the writer.
  explicit JsonWriter(std::string* out) : out_(out) {}
  // Appends to *out values that stand at `at` in a document another writer
  // makes: a part of it made apart (on another thread, say) and put in place
  // after what that writer wrote so far. Calls End no more often than Begin.
  JsonWriter(std::string* out, Place at) : out_(out), levels_(std::move(at.levels_)) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Where the next value goes (not after a Key).
  [[nodiscard]] Place Here() const;
  // Tells the writer that values were added to its innermost container by a
  // writer made from Here().
  void Added() { levels_.back().HasEntries = true; }

  // Inside an object, each value is preceded by its Key. The caller keeps the
  // calls well formed (a Key before every member value, End for every Begin);
  // the writer does not check.
  void BeginObject() { Open('}'); }
  void BeginArray() { Open(']'); }
  void End();
  void Key(std::string_view key);
  void String(std::string_view s) {
    BeforeValue();
    AppendJsonString(out_, s);
  }
  void Int(std::int64_t v);
  void Bool(bool v) {
    BeforeValue();
    out_->append(v ? "true" : "false");
  }
  void Null() {
    BeforeValue();
    out_->append("null");
  }

 private:
  void Open(char close);
  // Writes the separator and indentation that precede a value, unless the
  // value follows its key.
  void BeforeValue();
  // A newline and the indentation of depth, after a comma when one is due.
  void Break(bool comma, std::size_t depth);

  std::string* out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace sitegauge
