#include "viewer/report_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "report/document.h"

namespace sitegauge::viewer {
namespace {

using report::kMemberCount;
using report::kMembers;
using report::Member;
using report::MemberInfo;
using enum report::Member;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// A crawl error's message as much as the views show of it, which is its
// cause (CauseOf): of a failed request's message, `Get "URL": cause`, a URL
// past kHeld bytes is not held, and the message is kept as `Get "": cause`,
// which has the same cause. Any other message is kept whole; one whose URL
// never closes is kept to its first kHeld bytes.
class CauseKeeper {
 public:
  static constexpr std::size_t kHeld = 1 << 16;

  void Clear() {
    text_.Clear();
    state_ = kStart;
    escaped_ = false;
    dropped_ = false;
  }

  void Append(std::string_view piece) {
    if (state_ == kStart) {
      const std::size_t take = std::min(piece.size(), kPrefix - std::min(kPrefix, text_.Size()));
      text_.Append(piece.substr(0, take));
      piece.remove_prefix(take);
      const std::string_view head = text_.View();
      if (head.starts_with("Get \"") || head.starts_with("Head \"")) {
        state_ = kUrl;
        // The prefix read may run into the URL.
        const std::string_view start = head.starts_with("Get") ? "Get \"" : "Head \"";
        std::string rest(head.substr(start.size()));
        text_.Clear();
        text_.Append(start);
        url(rest);
      } else if (text_.Size() >= kPrefix || !(std::string_view("Get \"").starts_with(head) ||
                                              std::string_view("Head \"").starts_with(head))) {
        state_ = kWhole;
      }
    }
    if (state_ == kUrl) {
      url(piece);
    } else {
      text_.Append(piece);
    }
  }

  TextBuffer& Kept() { return text_; }

 private:
  static constexpr std::size_t kPrefix = 6;  // "Head \""
  // The URL's text up to its closing quote, held while short.
  void url(std::string_view piece) {
    std::size_t i = 0;
    for (; i < piece.size(); ++i) {
      if (escaped_) {
        escaped_ = false;
      } else if (piece[i] == '\\') {
        escaped_ = true;
      } else if (piece[i] == '"') {
        break;
      }
    }
    if (i == piece.size()) {
      hold(piece);
      return;
    }
    hold(piece.substr(0, i));
    if (dropped_) {
      text_.Clear();
      text_.Append("Get \"");
    }
    state_ = kWhole;
    text_.Append(piece.substr(i));
  }
  void hold(std::string_view part) {
    const std::size_t room = kHeld - std::min(kHeld, text_.Size());
    if (part.size() > room) dropped_ = true;
    text_.Append(part.substr(0, std::min(room, part.size())));
  }

  enum State { kStart, kUrl, kWhole };
  TextBuffer text_;
  State state_ = kStart;
  bool escaped_ = false;  // the last byte of the URL so far is an escaping backslash
  bool dropped_ = false;  // bytes of the URL were not held
};

class ReportReader {
 public:
  ReportReader(JsonReader& reader, const CrawledHook& onCrawled)
      : r_(reader), onCrawled_(onCrawled) {}

  // Call once, since f_ is moved out. On failure the partly filled findings are dropped and an
  // empty Report is returned.
  ReadResult Read() {
    readDocument();
    if (r_.Failed()) return {.Report = {}, .Failure = r_.Failure()};
    finish();
    return {.Report = std::move(f_), .Failure = std::nullopt};
  }

 private:
  void readDocument() {
    if (!r_.BeginObject()) return;
    std::string_view key;
    while (r_.NextMember(&key)) {
      const auto* info = std::find_if(kMembers.begin(), kMembers.end(),
                                      [&](const MemberInfo& m) { return m.Name == key; });
      if (info == kMembers.end()) {
        // The value has to be consumed even when unwanted, or the reader would not stand at the
        // next member name.
        if (!r_.SkipValue()) return;
        continue;
      }
      const auto member = static_cast<Member>(info - kMembers.begin());
      // Checked before the value is read, because a second list would add to the first one's
      // counts and entries.
      if (seen_[member]) {
        r_.FailAtMemberName("the member " + quoted(info->Name) + " appears twice");
        return;
      }
      seen_[member] = true;
      // Failure messages name this member while its value is read. The context is cleared
      // afterwards so that a complaint about the whole document does not blame the last member.
      r_.SetContext(quoted(info->Name));
      if (!readMember(member)) return;
      r_.SetContext("");
    }
    // The loop also ends when the reader fails, so a failure must be told apart from the closing
    // brace before members are called missing.
    if (r_.Failed()) return;
    for (std::size_t m = 0; m < kMemberCount; ++m) {
      if (kMembers[m].Required && !seen_[m]) {
        r_.FailAtLastClose("not a sitegauge report: it has no " + quoted(kMembers[m].Name) +
                           " member");
        return;
      }
    }
    (void)r_.Finish();
  }

  bool readMember(Member member) {
    switch (member) {
      case kTarget: {
        std::string_view target;
        if (!r_.ReadString(&target)) return false;
        f_.Target.assign(target);
        return true;
      }
      case kCrawledUrls:
        return readUrls(nullptr, &f_.CrawledCount, onCrawled_);
      case kSitemapUrls:
        return readUrls(nullptr, &f_.SitemapCount);
      case kCrawlErrors:
        return readCrawlErrors();
      case kLinkStatuses:
        return readStatuses();
      case kPageOutlinks:
        return readLinkMap(false);
      case kLinkSources:
        return readLinkMap(true);
      case kMissingInSitemap:
        return readUrls(&f_.MissingInSitemap, nullptr);
      case kInSitemapNotCrawled:
        return readUrls(&f_.InSitemapNotCrawled, nullptr);
      case kMemberCount:
        break;
    }
    return false;
  }

  // The string at the reader, whole, in `into`.
  bool readText(TextBuffer& into) {
    into.Clear();
    return r_.ReadStringPieces([&into](std::string_view piece) { into.Append(piece); });
  }

  // An array of strings, kept in *keep or counted in *count (and shown to
  // `each`, when set).
  bool readUrls(std::vector<std::string_view>* keep, std::uint64_t* count,
                const CrawledHook& each = {}) {
    if (!r_.BeginArray()) return false;
    while (r_.NextElement()) {
      if (each) {
        crawled_.Clear();
        if (!r_.ReadStringPieces([this](std::string_view piece) { crawled_.Append(piece); })) {
          return false;
        }
        each(crawled_);
        ++*count;
      } else if (keep != nullptr) {
        if (!readText(text_)) return false;
        keep->push_back(f_.Texts.Keep(text_));
      } else {
        if (!r_.SkipString()) return false;
        ++*count;
      }
    }
    return !r_.Failed();
  }

  bool readCrawlErrors() {
    if (!r_.BeginObject()) return false;
    text_.Clear();
    while (r_.NextMemberPieces([this](std::string_view piece) { text_.Append(piece); })) {
      const std::string_view kept = f_.Texts.Keep(text_);
      cause_.Clear();
      if (!r_.ReadStringPieces([this](std::string_view piece) { cause_.Append(piece); })) {
        return false;
      }
      f_.CrawlErrors.push_back({.URL = kept, .Message = f_.Texts.Keep(cause_.Kept())});
    }
    return !r_.Failed();
  }

  bool readStatuses() {
    // Null counts as a list that was read and had no entries, so a linkSources that follows is
    // skipped rather than held.
    if (r_.Peek() == JsonKind::kNull) {
      statusesRead_ = true;
      return r_.ReadNull();
    }
    if (!r_.BeginArray()) return false;
    while (r_.NextElement()) {
      if (!readStatus()) return false;
    }
    statusesRead_ = true;
    return !r_.Failed();
  }

  bool readStatus() {
    if (!r_.BeginObject()) return false;
    bool hasUrl = false, hasStatus = false, hasOk = false;
    bool ok = false;
    std::int64_t status = 0;
    url_.Clear();
    error_.Clear();
    std::string_view key;
    while (r_.NextMember(&key)) {
      bool read = true;
      if (key == report::kStatusUrl) {
        read = readText(url_);
        hasUrl = true;
      } else if (key == report::kStatusCode) {
        read = r_.ReadInt(&status);
        hasStatus = true;
      } else if (key == report::kStatusOk) {
        read = r_.ReadBool(&ok);
        hasOk = true;
      } else if (key == report::kStatusError) {
        // Only a broken link's error is kept.
        if (hasOk && ok) {
          error_.Clear();
          read = r_.SkipString();
        } else {
          read = readText(error_);
        }
      } else {
        read = r_.SkipValue();
      }
      if (!read) return false;
    }
    if (r_.Failed()) return false;
    if (!hasUrl || !hasStatus || !hasOk) {
      const std::string_view missing = !hasUrl      ? report::kStatusUrl
                                       : !hasStatus ? report::kStatusCode
                                                    : report::kStatusOk;
      return r_.FailAtLastClose("a link status without " + quoted(missing));
    }
    ++f_.CheckedCount;
    ++f_.ByClass[static_cast<std::size_t>(ClassOf(status))];
    if (status != 0 && f_.AnsweredHosts.size() < 2) noteAnswered();
    if (!ok) {
      const auto index = static_cast<std::uint32_t>(f_.Broken.size());
      f_.Broken.push_back({.URL = f_.Texts.Keep(url_),
                           .StatusCode = status,
                           .Error = f_.Texts.Keep(error_),
                           .Sources = {}});
      brokenIndex_.try_emplace(f_.Broken.back().URL, index);
    }
    return true;
  }

  // Most answers come from one host, so past the second one seen this costs
  // nothing and before it one comparison.
  void noteAnswered() {
    const std::string_view host = AuthorityOf(url_.View());
    for (const std::string& seen : f_.AnsweredHosts) {
      if (EqualsIgnoreAsciiCase(seen, host)) return;
    }
    f_.AnsweredHosts.push_back(AsciiLower(host));
  }

  // An object whose members are arrays of URLs. Of linkSources, the lists of
  // broken links are kept (or all of them while the statuses are unknown).
  bool readLinkMap(bool sources) {
    if (!r_.BeginObject()) return false;
    const bool match = sources && statusesRead_;
    const StringPieces drop = [](std::string_view) {};
    const StringPieces matchName = [this](std::string_view piece) { matchPiece(piece); };
    const StringPieces keepName = [this](std::string_view piece) { name_.Append(piece); };
    for (;;) {
      name_.Clear();
      candidates_.clear();
      past_ = false;
      if (!r_.NextMemberPieces(match ? matchName : sources ? keepName : drop)) break;
      std::vector<std::uint32_t>* into = nullptr;
      if (match) {
        if (const std::optional<std::uint32_t> link = matchedLink()) {
          into = &f_.Broken[*link].Sources;
        }
      } else if (sources) {
        into = &early_[f_.Texts.Keep(name_)];
      }
      if (!r_.BeginArray()) return false;
      while (r_.NextElement()) {
        if (into == nullptr) {
          if (!r_.SkipString()) return false;
          continue;
        }
        if (!readText(text_)) return false;
        into->push_back(pageIndex(text_));
      }
      if (r_.Failed()) return false;
    }
    return !r_.Failed();
  }

  // A linkSources name is matched to a broken link as it is read: up to
  // kNameHead bytes are held and looked up, and a longer name is compared,
  // piece by piece, with the broken URLs that start with those bytes.
  static constexpr std::size_t kNameHead = 1 << 16;
  void matchPiece(std::string_view piece) {
    if (!past_) {
      const std::size_t take = std::min(piece.size(), kNameHead - name_.Size());
      name_.Append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (piece.empty()) return;
      past_ = true;
      matched_ = name_.Size();
      for (std::uint32_t i = 0; i < f_.Broken.size(); ++i) {
        const std::string_view url = f_.Broken[i].URL;
        if (url.size() > kNameHead && url.starts_with(name_.View())) candidates_.push_back(i);
      }
    }
    std::erase_if(candidates_, [&](std::uint32_t i) {
      const std::string_view url = f_.Broken[i].URL;
      return url.size() - matched_ < piece.size() || url.substr(matched_, piece.size()) != piece;
    });
    matched_ += piece.size();
  }

  std::optional<std::uint32_t> matchedLink() const {
    if (!past_) {
      const auto it = brokenIndex_.find(name_.View());
      if (it == brokenIndex_.end()) return std::nullopt;
      return it->second;
    }
    for (const std::uint32_t i : candidates_) {
      if (f_.Broken[i].URL.size() == matched_) return i;
    }
    return std::nullopt;
  }

  std::uint32_t pageIndex(TextBuffer& page) {
    const auto it = pages_.find(page.View());
    if (it != pages_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(f_.Pages.size());
    f_.Pages.push_back(f_.Texts.Keep(page));
    pages_.emplace(f_.Pages.back(), index);
    return index;
  }

  void finish() {
    // Must run before the sort below, since brokenIndex_ holds positions in reading order. Held
    // lists of links that are not broken find no match and are left behind.
    for (auto& [link, pages] : early_) {
      const auto it = brokenIndex_.find(link);
      if (it != brokenIndex_.end()) f_.Broken[it->second].Sources = std::move(pages);
    }
    // Status 0 ranks as the largest value, so codes 0, 500, 404 come out as 404, 500, 0.
    const auto order = [](std::int64_t status) { return status == 0 ? INT64_MAX : status; };
    std::ranges::sort(f_.Broken, [&](const BrokenLink& a, const BrokenLink& b) {
      if (a.StatusCode != b.StatusCode) return order(a.StatusCode) < order(b.StatusCode);
      return a.URL < b.URL;
    });
    for (BrokenLink& link : f_.Broken) {
      // Sorted by text, not index. Equal texts share an index, so repeats become neighbours for
      // unique: with b at 0 and a at 1, {0, 1, 0} becomes {1, 0, 0}, then {1, 0}.
      std::ranges::sort(link.Sources, [&](std::uint32_t a, std::uint32_t b) {
        return f_.Pages[a] < f_.Pages[b];
      });
      link.Sources.erase(std::unique(link.Sources.begin(), link.Sources.end()), link.Sources.end());
    }
    std::ranges::sort(f_.CrawlErrors,
                      [](const CrawlFailure& a, const CrawlFailure& b) { return a.URL < b.URL; });
  }

  JsonReader& r_;
  const CrawledHook& onCrawled_;
  Findings f_;
  std::array<bool, kMemberCount> seen_{};
  bool statusesRead_ = false;
  TextBuffer url_;                         // the link status being read
  TextBuffer error_;                       // its error, or a crawl error's
  TextBuffer text_;                        // a string being read to be kept
  TextBuffer name_;                        // a linkSources name, or its first kNameHead bytes
  TextKey crawled_;                        // a crawled URL, for onCrawled
  CauseKeeper cause_;                      // a crawl error's message
  std::vector<std::uint32_t> candidates_;  // the broken links a long name may be
  std::size_t matched_ = 0;                // bytes of the name compared so far
  bool past_ = false;                      // the name is longer than kNameHead
  std::unordered_map<std::string_view, std::uint32_t> brokenIndex_;  // URL → index in Broken
  std::unordered_map<std::string_view, std::uint32_t> pages_;        // page → index in Pages
  // Link → its source pages, filled only when linkSources precedes linkStatuses.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> early_;
};

}  // namespace

ReadResult ReadReport(JsonReader& reader, const CrawledHook& onCrawled) {
  return ReportReader(reader, onCrawled).Read();
}

}  // namespace sitegauge::viewer
