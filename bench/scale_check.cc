// The scale benchmark's checker: reads the report as it streams by, in pieces
// of one MiB, and holds only counts and the previous text of each list, so a
// document of many gigabytes costs it no more memory than a small one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scale_serve.h"

namespace sitegauge::bench {
namespace {

// Measures a finished report against the figures Expect derives from the site description.
// CheckReport picks CheckText for the plain summary or CheckJson for the JSON form, and both end
// in Report, whose 0 or 1 is the result. For JSON, Reader hands bytes and strings to JsonCheck,
// which walks the document with a stack of open brackets and fills a Tally on the way. The depth
// of that stack and the current top-level member decide what a text counts as, so Run has to take
// the tokens in document order.
class Reader {
 public:
  explicit Reader(std::FILE* in) : in_(in), buf_(1 << 20) {}

  // The next byte, or -1 at the end of the input.
  int Next() {
    // Filling waits until the buffer is used up, so pos_ is at least 1 once a byte is returned.
    // That is what lets Unread step back without leaving the buffer.
    if (pos_ == len_ && !Fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  // The next byte that is not a blank, or -1 at the end of the input.
  int NextSolid() {
    for (;;) {
      if (pos_ == len_ && !Fill()) return -1;
      const char* p = buf_.data() + pos_;
      const char* end = buf_.data() + len_;
      while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
      pos_ = static_cast<std::size_t>(p - buf_.data());
      if (p < end) {
        ++pos_;
        return static_cast<unsigned char>(*p);
      }
    }
  }
  void Unread() { --pos_; }

  // Reads a string's content after its opening quote up to its closing one,
  // escapes kept as written. False when the input ends first.
  bool String(std::string& out) {
    out.clear();
    for (;;) {
      if (pos_ == len_ && !Fill()) return false;
      const char* start = buf_.data() + pos_;
      const char* end = buf_.data() + len_;
      // The closing quote, unless a backslash comes first.
      const auto* quote = static_cast<const char*>(std::memchr(start, '"', end - start));
      const char* stop = quote != nullptr ? quote : end;
      // The search for a backslash stops at the quote, so the earlier of the two wins. In x\"y"
      // the backslash comes first; it and the quote after it are copied, and the next turn finds
      // the closing quote after y.
      const auto* slash = static_cast<const char*>(std::memchr(start, '\\', stop - start));
      const char* p = slash != nullptr ? slash : stop;
      out.append(start, static_cast<std::size_t>(p - start));
      pos_ = static_cast<std::size_t>(p - buf_.data());
      // Neither mark is in the rest of the buffer. That rest is already copied and the next turn
      // refills, so a string may span several buffers.
      if (p == end) continue;
      ++pos_;
      if (*p == '"') return true;
      out.push_back('\\');
      // Taken through Next because the escaped byte may lie in the next buffer. Copying it
      // unexamined keeps an escaped quote from ending the string.
      const int c = Next();
      if (c < 0) return false;
      out.push_back(static_cast<char>(c));
    }
  }

  [[nodiscard]] std::uint64_t Consumed() const { return consumed_ + pos_; }

 private:
  bool Fill() {
    // The old length is added before it is overwritten, so Consumed stays exact across refills. At
    // the end of the input len_ becomes 0 and further calls add nothing.
    consumed_ += len_;
    pos_ = 0;
    len_ = std::fread(buf_.data(), 1, buf_.size(), in_);
    return len_ > 0;
  }

  std::FILE* in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t consumed_ = 0;
};

// One open bracket. WantKey is true while an object's next text must be a key; for an array it
// stays false.
struct Frame {
  bool Object;
  bool WantKey;
};

// Counts and order checks over the report's members.
struct Tally {
  std::vector<std::string> Keys;  // top-level keys in order
  std::map<std::string, std::uint64_t> Entries;
  std::uint64_t PageOutlinkEntries = 0;
  std::uint64_t LinkSourceEntries = 0;
  std::uint64_t StatusOK = 0;
  std::uint64_t Status200 = 0;
  std::uint64_t Status404 = 0;
  std::uint64_t StatusOther = 0;
  std::uint64_t StatusErrors = 0;
  std::uint64_t Unsorted = 0;  // texts not strictly after the one before them
  bool LinkStatusesNull = false;
};

class JsonCheck {
 public:
  explicit JsonCheck(std::FILE* in) : r_(in) {}

  // False when the document is not well formed.
  bool Run(Tally& t) {
    t_ = &t;
    int c = SkipBlanks();
    if (c != '{') return Fail("no object at the start");
    stack_.push_back({true, true});
    while (!stack_.empty()) {
      c = SkipBlanks();
      if (c < 0) return Fail("the document ends early");
      Frame& f = stack_.back();
      if (c == '}' || c == ']') {
        if ((c == '}') != f.Object) return Fail("mismatched bracket");
        stack_.pop_back();
        continue;
      }
      // A comma in an object makes the next text a key again; in an array it changes nothing.
      if (c == ',') {
        if (stack_.back().Object) stack_.back().WantKey = true;
        continue;
      }
      if (f.Object && f.WantKey) {
        if (c != '"' || !r_.String(text_)) return Fail("a key is not a string");
        if (SkipBlanks() != ':') return Fail("no colon after a key");
        f.WantKey = false;
        OnKey();
        continue;
      }
      if (!Value(c)) return false;
    }
    // Read with Next rather than SkipBlanks, so a second newline or a trailing blank fails the
    // check.
    if (r_.Next() != '\n' || r_.Next() != -1) return Fail("not one newline after the document");
    return true;
  }

  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] std::uint64_t Bytes() const { return r_.Consumed(); }

 private:
  int SkipBlanks() { return r_.NextSolid(); }

  bool Fail(const char* why) {
    error_ = why;
    return false;
  }

  std::size_t Depth() const { return stack_.size(); }

  void OnKey() {
    const std::size_t d = Depth();
    // Grows to the deepest level that has had a key and does not shrink, so keys_[d] holds the
    // latest key at its depth. Value relies on this when it looks at keys_[3] for a status
    // object's field.
    keys_.resize(std::max(keys_.size(), d + 1));
    if (d == 1) {
      section_ = text_;
      t_->Keys.push_back(text_);
      // A std::map entry stays in place when others are added, so the pointer holds while the
      // member is read. Naming the member also creates its count at 0, which is what an empty list
      // leaves.
      count_ = &t_->Entries[section_];
      kind_ = section_ == "linkStatuses"   ? kStatuses
              : section_ == "pageOutlinks" ? kOutlinks
              : section_ == "linkSources"  ? kSources
              : section_ == "crawlErrors"  ? kErrors
                                           : kList;
    } else if (d == 2 && (kind_ == kErrors || kind_ == kOutlinks || kind_ == kSources)) {
      // In these three members the keys are the entries; list texts and status objects are counted
      // in Value instead.
      ++*count_;
      Order(2);
    }
    keys_[d] = text_;
  }

  // A text at depth d must come strictly after the one before it at that depth.
  void Order(std::size_t d) {
    // Equal texts fail the test too, so a duplicate counts as out of order.
    if (prevSet_[d] && !(prev_[d] < text_)) ++t_->Unsorted;
    prev_[d] = text_;
    prevSet_[d] = true;
  }

  bool Value(int c) {
    const std::size_t d = Depth();
    if (c == '{' || c == '[') {
      // Each container starts an order of its own. Without these resets the first link of one page
      // would be compared with the last link of the page before it.
      if (d == 1) prevSet_[2] = false;
      if (d == 2) prevSet_[3] = false;
      if (d == 2 && kind_ == kStatuses) ++*count_;
      stack_.push_back({c == '{', c == '{'});
      return true;
    }
    if (c == '"') {
      if (!r_.String(text_)) return Fail("a string does not end");
      // In crawlErrors the texts at this depth are messages, whose keys OnKey has already counted
      // and put through Order.
      if (d == 2 && kind_ != kErrors) {
        ++*count_;
        Order(2);
      } else if (d == 3 && (kind_ == kOutlinks || kind_ == kSources)) {
        ++(kind_ == kOutlinks ? t_->PageOutlinkEntries : t_->LinkSourceEntries);
        Order(3);
      } else if (d == 3 && kind_ == kStatuses && keys_[3] == "error") {
        ++t_->StatusErrors;
      }
      return true;
    }
    // A number or a literal.
    std::string word(1, static_cast<char>(c));
    for (int k; (k = r_.Next()) >= 0;) {
      if (k == ',' || k == '}' || k == ']' || k == ' ' || k == '\n') {
        // The delimiter goes back because Run needs it: a comma sets WantKey and a bracket closes
        // the frame.
        r_.Unread();
        break;
      }
      word.push_back(static_cast<char>(k));
    }
    if (d == 1 && kind_ == kStatuses && word == "null") t_->LinkStatusesNull = true;
    if (d == 3 && kind_ == kStatuses) {
      if (keys_[3] == "statusCode") {
        if (word == "200") {
          ++t_->Status200;
        } else if (word == "404") {
          ++t_->Status404;
        } else {
          ++t_->StatusOther;
        }
      } else if (keys_[3] == "ok" && word == "true") {
        ++t_->StatusOK;
      }
    }
    return true;
  }

  Reader r_;
  Tally* t_ = nullptr;
  std::vector<Frame> stack_;
  std::vector<std::string> keys_;
  std::string section_;
  enum Kind { kList, kErrors, kStatuses, kOutlinks, kSources } kind_ = kList;
  std::uint64_t* count_ = nullptr;  // the current member's entries
  std::string text_;
  std::string prev_[4];
  bool prevSet_[4] = {false, false, false, false};
  std::string error_;
};

struct Row {
  const char* Name;
  std::uint64_t Got;
  std::uint64_t Want;
};

// Gathers the differing rows before printing, because the headline gives their number. A problem
// is enough for a result of 1 even when no row differs.
int Report(const std::vector<Row>& rows, const std::vector<std::string>& problems) {
  int wrong = 0;
  std::string detail;
  for (const Row& row : rows) {
    if (row.Got == row.Want) continue;
    ++wrong;
    detail += std::string("  ") + row.Name + ": got " + std::to_string(row.Got) + ", want " +
              std::to_string(row.Want) + "\n";
  }
  for (const std::string& p : problems) detail += "  " + p + "\n";
  if (wrong == 0 && problems.empty()) {
    std::printf("counts right (%zu of %zu)\n", rows.size(), rows.size());
    return 0;
  }
  std::printf("COUNTS WRONG: %d of %zu differ\n%s", wrong, rows.size(), detail.c_str());
  return 1;
}

int CheckText(const Expected& e, std::FILE* in) {
  std::map<std::string, std::uint64_t> got;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    const std::string_view s(line);
    // "Links checked: 1200" gives got["Links checked"] = 1200, with strtoull stopping at the
    // newline. The offset found in s also fits line, as both start at the same byte.
    const std::size_t colon = s.rfind(": ");
    if (colon == std::string_view::npos || s.starts_with("Target: ")) continue;
    got[std::string(s.substr(0, colon))] = std::strtoull(line + colon + 2, nullptr, 10);
  }
  // A line that did not appear reads as 0 through operator[], so it counts as wrong unless 0 is
  // wanted.
  return Report({{"crawled URLs", got["Crawled URLs"], e.CrawledUrls},
                 {"sitemap URLs", got["Sitemap URLs"], e.SitemapUrls},
                 {"links checked", got["Links checked"], e.LinkStatuses},
                 {"missing in sitemap", got["Missing in sitemap"], e.MissingInSitemap},
                 {"in sitemap not crawled", got["In sitemap not crawled"], e.InSitemapNotCrawled}},
                {});
}

int CheckJson(const Expected& e, std::FILE* in) {
  JsonCheck check(in);
  Tally t;
  std::vector<std::string> problems;
  // A failed run still goes on to the counts, so the output shows how far the members got beside
  // the place of the failure.
  if (!check.Run(t)) {
    problems.push_back("not a well-formed report: " + check.Error() + " after " +
                       std::to_string(check.Bytes()) + " bytes");
  }
  // The members in their order, those left out when empty included.
  std::vector<std::string> want = {"target", "crawledUrls"};
  if (e.SitemapUrls) want.push_back("sitemapUrls");
  if (e.CrawlErrors) want.push_back("crawlErrors");
  for (const char* k : {"linkStatuses", "pageOutlinks", "linkSources"}) want.push_back(k);
  if (e.MissingInSitemap) want.push_back("missingInSitemap");
  if (e.InSitemapNotCrawled) want.push_back("inSitemapNotCrawled");
  // Whole lists are compared, so a member that is missing, extra, repeated or out of place shows
  // up here even if its count is right.
  if (t.Keys != want) {
    std::string keys;
    for (const std::string& k : t.Keys) keys += " " + k;
    problems.push_back("members in this order:" + keys);
  }
  if (t.Unsorted) problems.push_back(std::to_string(t.Unsorted) + " texts out of order");
  auto& n = t.Entries;
  return Report({{"crawledUrls", n["crawledUrls"], e.CrawledUrls},
                 {"sitemapUrls", n["sitemapUrls"], e.SitemapUrls},
                 {"crawlErrors", n["crawlErrors"], e.CrawlErrors},
                 {"linkStatuses", n["linkStatuses"], e.LinkStatuses},
                 {"linkStatuses ok", t.StatusOK, e.StatusOK},
                 {"linkStatuses 200", t.Status200, e.Status200},
                 {"linkStatuses 404", t.Status404, e.Status404},
                 {"linkStatuses other status", t.StatusOther, 0},
                 {"linkStatuses with error", t.StatusErrors, 0},
                 {"pageOutlinks keys", n["pageOutlinks"], e.PageOutlinkKeys},
                 {"pageOutlinks entries", t.PageOutlinkEntries, e.PageOutlinkEntries},
                 {"linkSources keys", n["linkSources"], e.LinkSourceKeys},
                 {"linkSources entries", t.LinkSourceEntries, e.LinkSourceEntries},
                 {"missingInSitemap", n["missingInSitemap"], e.MissingInSitemap},
                 {"inSitemapNotCrawled", n["inSitemapNotCrawled"], e.InSitemapNotCrawled}},
                problems);
}

}  // namespace

int CheckReport(const Site& site, bool json, std::FILE* in) {
  const Expected e = Expect(site);
  return json ? CheckJson(e, in) : CheckText(e, in);
}

}  // namespace sitegauge::bench
