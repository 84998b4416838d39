// What changed since an earlier audit of the same site: broken links that are
// new and those that were fixed, pages that are new and those that are gone,
// and sitemap differences that are new. The crawled pages are compared by
// walking the two reports' sorted crawledUrls lists side by side, so that
// neither list is held; only a sample of each difference is kept.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_reader.h"
#include "viewer/text_key.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {

// How many new and gone pages are kept as texts; the rest are counted.
inline constexpr std::size_t kPageSample = 1000;
// And at most this much of their text: the sample is the list's start up to
// the first URL that would not fit, however long the URLs are.
inline constexpr std::size_t kPageSampleBytes = 1 << 20;
// Only URLs kept whole by their keys can join a sample.
static_assert(kPageSampleBytes <= TextKey::kHeadBytes);

// The crawled pages of the current report, handed over in the report's
// order, set against the baseline's, read from `baseline` as they are needed.
// Neither side's URL is held whole: a URL is known by its TextKey, so two
// URLs longer than its head that start alike may be taken in either order.
class PageMerge {
 public:
  // currentName names the current report in a failure's message.
  PageMerge(JsonReader& baseline, std::string currentName);

  // The next crawled URL of the current report.
  void Next(const TextKey& url);
  void Next(std::string_view url) { Next(TextKey(url)); }
  // Takes the rest of the baseline's list as gone; the first failure of
  // either list (the baseline unreadable, a list out of order), if any.
  [[nodiscard]] std::optional<Error> Finish();

  std::uint64_t NewCount = 0;
  std::uint64_t GoneCount = 0;
  std::vector<std::string> NewSample;
  std::vector<std::string> GoneSample;
  // The hashes (HashText) of the new pages beyond the sample, so that the
  // pages that turn out broken can be taken out of the count: eight bytes a
  // new page instead of its text.
  std::vector<std::uint64_t> NewBeyondSample;

 private:
  void advance();
  void gone(const TextKey& url);
  // Whether the next URL of a list joins its sample.
  struct Sampling {
    std::size_t Bytes = 0;
    bool Full = false;
    bool Takes(std::size_t count, std::size_t size);
  };
  Sampling newSampling_, goneSampling_;

  JsonReader& r_;
  bool open_ = false;     // inside the baseline's list
  bool have_ = false;     // current_ holds the baseline's next URL
  TextKey current_;       // the baseline's next URL
  TextKey next_;          // the baseline's URL being read
  TextKey last_;          // the current report's last URL
  bool started_ = false;  // the current report has handed over a URL
  std::string currentName_;
  std::optional<Error> failure_;
};

// A crawled URL that answered with an error is a broken link, new or not, and
// never a new page.
struct Changes {
  const Findings* Old = nullptr;
  const Triage* OldTriage = nullptr;
  std::vector<std::uint32_t> NewBroken;    // into the current Findings::Broken
  std::vector<std::uint32_t> FixedBroken;  // into Old->Broken
  std::uint64_t NewPages = 0;
  std::uint64_t GonePages = 0;
  std::vector<std::string> NewPageSample;
  std::vector<std::string> GonePageSample;
  // The current differences (pairs and error pages set apart) that the
  // baseline did not list.
  std::vector<std::string_view> NewMissingInSitemap;
  std::vector<std::string_view> NewInSitemapNotCrawled;
};

// `pages` has seen every crawled URL of the current report and finished.
[[nodiscard]] Changes Compare(const Audit& old, const Audit& now, PageMerge& pages);

// The number of findings that fail: of everything, or with `changes` of
// what is new.
[[nodiscard]] std::uint64_t Failing(const Audit& now, const Changes* changes, const FailOn& on);

}  // namespace sitegauge::viewer
