/*
 * Merges two sorted lists of crawled URLs and turns the result, with two audits, into what changed
 * and how much of it fails. The PageMerge constructor moves the reader to the baseline's list;
 * Next then reads baseline URLs as far as the current one needs, and Finish takes the rest.
 * Compare comes after Finish, since it corrects the counts for broken pages and moves the samples
 * out. Failing counts from those changes, or from the whole audit without them.
 */
#include "viewer/baseline.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "report/document.h"

namespace sitegauge::viewer {

// A failure here leaves open_ and have_ false, so Next would count the current URLs as new; the
// counts mean something only once Finish has returned no error.
PageMerge::PageMerge(JsonReader& baseline, std::string currentName)
    : r_(baseline), currentName_(std::move(currentName)) {
  if (!r_.BeginObject()) return;
  std::string_view key;
  while (r_.NextMember(&key)) {
    if (key == report::MemberName(report::kCrawledUrls)) {
      if (!r_.BeginArray()) return;
      open_ = true;
      advance();
      return;
    }
    if (!r_.SkipValue()) return;
  }
  // A reader that has already failed keeps its own, earlier error.
  if (!r_.Failed()) {
    (void)r_.Fail("not a sitegauge report: it has no \"" +
                  std::string(report::MemberName(report::kCrawledUrls)) + "\" member");
  }
}

void PageMerge::advance() {
  have_ = false;
  if (!open_ || !r_.NextElement()) {
    open_ = false;
    return;
  }
  // The last URL is kept until the next one is known, for the order check.
  next_.Clear();
  if (!r_.ReadStringPieces([this](std::string_view piece) { next_.Append(piece); })) {
    open_ = false;
    return;
  }
  // Size zero means no URL came before this one. "<=" refuses a repeated URL as well.
  if (current_.Size() != 0 && next_.Compare(current_) <= 0 && !next_.OrderUnknown(current_)) {
    (void)r_.Fail("the crawled URLs are not in the tool's sorted order");
    open_ = false;
    return;
  }
  std::swap(current_, next_);
  have_ = true;
}

// Full stays set: after one URL that does not fit, a shorter one is refused too, so the sample
// remains an unbroken start of the list.
bool PageMerge::Sampling::Takes(std::size_t count, std::size_t size) {
  Full = Full || count >= kPageSample || Bytes + size > kPageSampleBytes;
  if (!Full) Bytes += size;
  return !Full;
}

void PageMerge::gone(const TextKey& url) {
  ++GoneCount;
  if (goneSampling_.Takes(GoneSample.size(), url.Size())) GoneSample.emplace_back(url.Head());
}

void PageMerge::Next(const TextKey& url) {
  if (failure_) return;
  if (started_ && url.Compare(last_) <= 0 && !url.OrderUnknown(last_)) {
    failure_ = Error{currentName_ + ": the crawled URLs are not in the tool's sorted order"};
    return;
  }
  started_ = true;
  last_ = url;
  // Baseline a, c, e against current a, d: a matches, d makes c gone and is itself new, and Finish
  // finds e gone.
  while (have_ && current_.Compare(url) < 0) {
    gone(current_);
    advance();
  }
  if (have_ && current_ == url) {
    advance();
    return;
  }
  ++NewCount;
  if (newSampling_.Takes(NewSample.size(), url.Size())) {
    NewSample.emplace_back(url.Head());
  } else {
    NewBeyondSample.push_back(url.Hash());
  }
}

std::optional<Error> PageMerge::Finish() {
  while (have_) {
    gone(current_);
    advance();
  }
  if (failure_) return failure_;
  if (r_.Failed()) return r_.Failure();
  return std::nullopt;
}

// The result points into old and now, so both must outlive it.
Changes Compare(const Audit& old, const Audit& now, PageMerge& pages) {
  Changes c;
  c.Old = &old.F;
  c.OldTriage = &old.T;
  std::unordered_set<std::string_view> before;
  before.reserve(old.F.Broken.size());
  for (const BrokenLink& b : old.F.Broken) before.insert(b.URL);
  std::unordered_set<std::string_view> after;
  after.reserve(now.F.Broken.size());
  for (std::uint32_t i = 0; i < now.F.Broken.size(); ++i) {
    after.insert(now.F.Broken[i].URL);
    if (!before.contains(now.F.Broken[i].URL)) c.NewBroken.push_back(i);
  }
  for (std::uint32_t i = 0; i < old.F.Broken.size(); ++i) {
    if (!after.contains(old.F.Broken[i].URL)) c.FixedBroken.push_back(i);
  }
  c.NewPages = pages.NewCount;
  c.GonePages = pages.GoneCount;
  // The predicate runs once per element, so the count drops by one for each broken page removed.
  std::erase_if(pages.NewSample, [&](const std::string& url) {
    if (!after.contains(std::string_view(url))) return false;
    --c.NewPages;
    return true;
  });
  if (!pages.NewBeyondSample.empty()) {
    std::unordered_set<std::uint64_t> brokenHashes;
    brokenHashes.reserve(now.F.Broken.size());
    for (const BrokenLink& b : now.F.Broken) brokenHashes.insert(HashText(b.URL));
    // Takes off 1 for a new page whose hash is a broken link's, else 0.
    for (const std::uint64_t h : pages.NewBeyondSample) c.NewPages -= brokenHashes.contains(h);
  }
  c.NewPageSample = std::move(pages.NewSample);
  c.GonePageSample = std::move(pages.GoneSample);
  // Against everything the baseline listed, pairs and error pages included:
  // an entry that only moved between those is not new.
  const auto fresh = [](const std::vector<std::string_view>& was,
                        const std::vector<std::string_view>& is) {
    const std::unordered_set<std::string_view> known(was.begin(), was.end());
    std::vector<std::string_view> out;
    for (const std::string_view url : is) {
      if (!known.contains(url)) out.push_back(url);
    }
    return out;
  };
  c.NewMissingInSitemap = fresh(old.F.MissingInSitemap, now.T.MissingInSitemap);
  c.NewInSitemapNotCrawled = fresh(old.F.InSitemapNotCrawled, now.T.InSitemapNotCrawled);
  return c;
}

std::uint64_t Failing(const Audit& now, const Changes* changes, const FailOn& on) {
  std::uint64_t n = 0;
  const auto link = [&](std::uint32_t i) {
    // Class and OnSite are read with the index of the link in now.F.Broken, which is what
    // NewBroken holds.
    if (on.Counts(now.T.Class[i], now.T.OnSite[i])) ++n;
  };
  if (changes != nullptr) {
    for (const std::uint32_t i : changes->NewBroken) link(i);
    if (on.Sitemap) {
      n += changes->NewMissingInSitemap.size() + changes->NewInSitemapNotCrawled.size();
    }
    return n;
  }
  for (std::uint32_t i = 0; i < now.F.Broken.size(); ++i) link(i);
  if (on.Sitemap) n += now.T.MissingInSitemap.size() + now.T.InSitemapNotCrawled.size();
  return n;
}

}  // namespace sitegauge::viewer
