// The scale benchmark's checker: reads the report as it streams by, with the
// viewer's streaming reader, and holds only counts and the previous text of
// each list, so a document of many gigabytes costs it no more memory than a
// small one.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/scan.h"
#include "report/document.h"
#include "scale_serve.h"

namespace sitegauge::bench {
namespace {

// Counts and order checks over the report's members.
struct Tally {
  std::vector<std::string> Keys;  // top-level keys in order
  // Entries per top-level key. A key the report repeats adds to the same count but stands twice in
  // Keys, so the order check in CheckJson still sees it.
  std::map<std::string, std::uint64_t> Entries;
  std::uint64_t PageOutlinkEntries = 0;
  std::uint64_t LinkSourceEntries = 0;
  std::uint64_t StatusOK = 0;
  std::uint64_t Status200 = 0;
  std::uint64_t Status404 = 0;
  // Any code but 200 and 404, so 301 lands here, and so does 0. CheckJson wants none of them.
  std::uint64_t StatusOther = 0;
  std::uint64_t StatusErrors = 0;
  std::uint64_t Unsorted = 0;  // texts not strictly after the one before them
  bool LinkStatusesNull = false;
};

// Texts that must each come strictly after the one before them. The last
// one is kept as a copy, since a view from the reader lasts only until its
// next call; neighbours in sorted order share most of their text, so only
// what follows the first difference is compared and copied.
class Ascending {
 public:
  void Next(std::string_view text, std::uint64_t& unsorted) {
    // Three cases: after "abc", the text "abd" first differs at index 2 and 'c' < 'd' passes; "ab"
    // has no difference within two bytes and fails because 3 < 2 is false; "abc" again fails the
    // same way, so a duplicate counts as out of order.
    const std::size_t both = std::min(size_, text.size());
    const std::size_t same = scan::CommonPrefix(prev_.data(), text.data(), both);
    // Bytes compare as unsigned, so the order is the same whether char is signed or not, and bytes
    // from 0x80 up sort after ASCII.
    const bool after = same < both ? static_cast<unsigned char>(prev_[same]) <
                                         static_cast<unsigned char>(text[same])
                                   : size_ < text.size();
    // After Restart the comparison still runs against the old list's last text, but its verdict is
    // dropped here. The shared prefix it found is still good for the copy below.
    if (any_ && !after) ++unsorted;
    // The buffer only grows. After a shorter text it still holds old bytes past the end, which is
    // why the length lives in size_.
    if (text.size() > prev_.size()) prev_.resize(text.size());
    // The first same bytes already match, so only the tail is written. The test also keeps
    // prev_[same] from being indexed when there is no tail, as with an empty text in an empty
    // buffer.
    if (text.size() > same) std::memcpy(&prev_[same], text.data() + same, text.size() - same);
    size_ = text.size();
    any_ = true;
  }

  // Begins another list; the storage stays.
  void Restart() { any_ = false; }

 private:
  std::vector<char> prev_;  // the last text is its first size_ bytes
  std::size_t size_ = 0;
  bool any_ = false;
};

// Walks the report once, from front to back, with one helper for each shape of member. Each helper
// returns false as soon as the reader fails, and Run then stops, leaving in the Tally what was
// counted up to that point.
class JsonCheck {
 public:
  // The reader gets the descriptor, not the stream, so nothing may have been read from the FILE
  // before: bytes already in its buffer would be missed.
  explicit JsonCheck(std::FILE* in) : r_(FdSource(fileno(in)), "the report") {}

  // False when the document is not well formed.
  bool Run(Tally& t) {
    t_ = &t;
    if (!r_.BeginObject()) return false;
    std::string_view key;
    while (r_.NextMember(&key)) {
      // The key is copied because its view ends with the next call to the reader. The count below
      // may stay a reference while the member is read, since a map's nodes don't move.
      t.Keys.emplace_back(key);
      std::uint64_t& count = t.Entries[t.Keys.back()];
      // A member's place in kMembers is taken as its Member value, so the table and the enum must
      // keep the same order. A key that isn't in the table becomes kMemberCount.
      const auto* info = std::find_if(report::kMembers.begin(), report::kMembers.end(),
                                      [&](const report::MemberInfo& m) { return m.Name == key; });
      bool read = true;
      switch (info == report::kMembers.end()
                  ? report::kMemberCount
                  : static_cast<report::Member>(info - report::kMembers.begin())) {
        case report::kLinkStatuses:
          read = Statuses(count);
          break;
        case report::kCrawlErrors:
          read = Errors(count);
          break;
        case report::kPageOutlinks:
          read = LinkMap(count, t.PageOutlinkEntries);
          break;
        case report::kLinkSources:
          read = LinkMap(count, t.LinkSourceEntries);
          break;
        // Target and unknown keys are passed over without counting. An unknown key is still
        // caught, because it stays in Keys and makes the order check fail.
        case report::kTarget:
        case report::kMemberCount:
          read = r_.SkipValue();
          break;
        // Whatever has no case of its own is read as an array of strings, so a new member of
        // another shape needs a case above.
        default:
          read = List(count);
          break;
      }
      if (!read) return false;
    }
    // NextMember also returns false when the reader has failed, so the end of the loop proves
    // nothing by itself; the result comes from Finish.
    return r_.Finish();
  }

  [[nodiscard]] std::string Error() const {
    return r_.Failure() ? r_.Failure()->Message : std::string();
  }

 private:
  bool List(std::uint64_t& count) {
    if (!r_.BeginArray()) return false;
    Ascending order;
    std::string_view text;
    while (r_.NextElement()) {
      if (!r_.ReadString(&text)) return false;
      ++count;
      order.Next(text, t_->Unsorted);
    }
    // NextElement ends the loop both at the closing bracket and on a failure; only this test tells
    // them apart. The other helpers end the same way.
    return !r_.Failed();
  }

  bool Errors(std::uint64_t& count) {
    if (!r_.BeginObject()) return false;
    Ascending order;
    std::string_view url;
    while (r_.NextMember(&url)) {
      ++count;
      // The URL must be checked before its value is skipped, as the skip is a reader call and ends
      // the view.
      order.Next(url, t_->Unsorted);
      if (!r_.SkipString()) return false;
    }
    return !r_.Failed();
  }

  // For {"a": ["x", "y"], "b": ["x"]} count grows by 2 and entries by 3. Keys are ordered across
  // the whole map, texts only within their own array, hence two Ascending objects.
  bool LinkMap(std::uint64_t& count, std::uint64_t& entries) {
    if (!r_.BeginObject()) return false;
    Ascending keys;
    Ascending order;
    std::string_view key;
    while (r_.NextMember(&key)) {
      ++count;
      keys.Next(key, t_->Unsorted);
      if (!r_.BeginArray()) return false;
      // Without this, "x" under "b" would be compared with "y" under "a" and counted as out of
      // order.
      order.Restart();
      std::string_view text;
      while (r_.NextElement()) {
        if (!r_.ReadString(&text)) return false;
        ++entries;
        order.Next(text, t_->Unsorted);
      }
      if (r_.Failed()) return false;
    }
    return !r_.Failed();
  }

  bool Statuses(std::uint64_t& count) {
    // A null stands for the list and leaves count at 0, which passes only where no link statuses
    // are wanted.
    if (r_.Peek() == JsonKind::kNull) {
      t_->LinkStatusesNull = true;
      return r_.ReadNull();
    }
    if (!r_.BeginArray()) return false;
    while (r_.NextElement()) {
      ++count;
      if (!r_.BeginObject()) return false;
      std::string_view key;
      while (r_.NextMember(&key)) {
        bool read = true;
        if (key == report::kStatusCode) {
          std::int64_t code = 0;
          read = r_.ReadInt(&code);
          // An entry with no status code adds to none of the three, so it shows up as a shortfall
          // in the 200 or 404 row.
          ++(code == 200 ? t_->Status200 : code == 404 ? t_->Status404 : t_->StatusOther);
        } else if (key == report::kStatusOk) {
          bool ok = false;
          read = r_.ReadBool(&ok);
          t_->StatusOK += ok;
        } else if (key == report::kStatusError) {
          read = r_.SkipString();
          ++t_->StatusErrors;
        } else {
          read = r_.SkipValue();
        }
        if (!read) return false;
      }
      // A failure inside an entry has to stop here, before the outer loop asks the reader for
      // another element.
      if (r_.Failed()) return false;
    }
    return !r_.Failed();
  }

  JsonReader r_;
  Tally* t_ = nullptr;
};

struct Row {
  const char* Name;
  std::uint64_t Got;
  std::uint64_t Want;
};

// Prints one verdict and returns 0 or 1. Problems fail the check even when all rows agree: with 15
// rows and one problem it prints "0 of 15 differ", then the problem, and returns 1.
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
    // Splits at the last ": ", so a label may hold one itself. The number runs from there to the
    // first character that is not a digit.
    const std::size_t colon = s.rfind(": ");
    if (colon == std::string_view::npos || s.starts_with("Target: ")) continue;
    got[std::string(s.substr(0, colon))] = std::strtoull(line + colon + 2, nullptr, 10);
  }
  // Looking up a label that never came yields 0, so a line the report leaves out agrees with an
  // expected 0 and differs from anything else.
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
  // A failed run doesn't end the check: the rows below are still compared, and show how far the
  // reader got.
  if (!check.Run(t)) {
    problems.push_back("not a well-formed report: " + check.Error());
  }
  // The members in their order, those left out when empty included.
  std::array<bool, report::kMemberCount> present{};
  // With no crawl errors expected, this stays false and a report that has the member anyway fails
  // the comparison of keys, just as one that lacks a wanted member does.
  present[report::kSitemapUrls] = e.SitemapUrls != 0;
  present[report::kCrawlErrors] = e.CrawlErrors != 0;
  present[report::kMissingInSitemap] = e.MissingInSitemap != 0;
  present[report::kInSitemapNotCrawled] = e.InSitemapNotCrawled != 0;
  std::vector<std::string> want;
  for (std::size_t m = 0; m < report::kMemberCount; ++m) {
    if (report::kMembers[m].Required || present[m]) want.emplace_back(report::kMembers[m].Name);
  }
  // Comparing the whole sequence catches missing, extra, repeated and misplaced keys in one test.
  if (t.Keys != want) {
    std::string keys;
    for (const std::string& k : t.Keys) keys += " " + k;
    problems.push_back("members in this order:" + keys);
  }
  if (t.Unsorted) problems.push_back(std::to_string(t.Unsorted) + " texts out of order");
  // These lookups go by the key's text as it came from the report; a key that was not seen gives
  // 0.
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

// Works out the expected counts from the site's description alone and returns 0 when the report
// matches them, 1 when it does not.
int CheckReport(const Site& site, bool json, std::FILE* in) {
#if defined(F_SETPIPE_SZ)
  // A report piped in comes 64 KiB a read by default; a larger pipe lets
  // the writer hand over whole pieces. Not a pipe, or refused: as it is.
  (void)::fcntl(fileno(in), F_SETPIPE_SZ, 1 << 20);
#endif
  const Expected e = Expect(site);
  return json ? CheckJson(e, in) : CheckText(e, in);
}

}  // namespace sitegauge::bench
