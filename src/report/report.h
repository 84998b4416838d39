// The report: what the crawl visited beside what the sitemap lists, with the
// crawl errors, the link statuses and the link graph in both directions.
// Build and PrintText run on one thread, and so do the calls of WriteJson,
// which formats on threads of its own while the Report stays unchanged.
//
// A report of ten million pages must fit beside nothing larger than the crawl
// itself, so it takes the crawl's own tables over and renumbers their URLs in
// text order: every sorted list is then read off in id order, the JSON form is
// written while it is made, and the link sources are derived from the page
// outlinks as they are written, in passes over bounded memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output.h"
#include "model/crawl_result.h"
#include "model/index_iterator.h"
#include "model/outlink_graph.h"
#include "model/results.h"
#include "model/url_set.h"
#include "model/url_table.h"

namespace sitegauge::report {

// The sitemap's URLs as Build takes them: a set of texts, or (as the driver
// keeps them, so that the set's own texts can go once it is read) the ids in
// the crawl's table that InternAll gave for them.
struct Sitemap {
  Sitemap() = default;
  Sitemap(const UrlSet& texts) : Texts(&texts) {}  // NOLINT: implicit on purpose
  explicit Sitemap(std::vector<UrlId> ids) : Ids(std::move(ids)) {}

  const UrlSet* Texts = nullptr;
  std::vector<UrlId> Ids;
};

class Report;
class JsonDocument;

// A sorted list of URL texts of a report, read off in place: a view, valid as
// long as the report lives.
class UrlList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return id_ == o.id_; }

   private:
    friend class UrlList;
    const_iterator(const UrlList* list, UrlId id) : list_(list), id_(id) { Skip(); }
    void Skip();
    const UrlList* list_ = nullptr;
    UrlId id_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const;

 private:
  friend class Report;
  friend class JsonDocument;
  UrlList(const Report* r, std::uint8_t want, std::uint8_t without, std::size_t count)
      : report_(r), want_(want), without_(without), count_(count) {}
  [[nodiscard]] bool Member(UrlId id) const;
  [[nodiscard]] UrlId Limit() const;
  [[nodiscard]] std::string_view Text(UrlId id) const;

  const Report* report_;
  std::uint8_t want_;     // every one of these marks
  std::uint8_t without_;  // none of these
  std::size_t count_;
};

// Bounds of the JSON writing: the pieces handed to the output stream, the
// scratch memory for deriving the link sources, in ids of four bytes, and the
// threads that format the document (0: one per core, up to 32).
struct JsonLimits {
  std::size_t PieceBytes = 4 << 20;
  std::size_t ScratchIds = 16 << 20;
  unsigned Threads = 0;
};

// The scratch ids the link sources take for a graph of links links: an
// eighth of them, so that a small report does not hold the scratch of a large
// one, yet at least a million (fewer only add passes), and at most limit. An
// eighth costs a million pages about a pass more than the whole limit did,
// within the noise of the writing.
[[nodiscard]] constexpr std::size_t ScratchFor(std::size_t links, std::size_t limit) {
  constexpr std::size_t kLeast = 1 << 20;
  constexpr std::size_t kShare = 8;
  const std::size_t want = links / kShare;
  return std::min(limit, want < kLeast ? kLeast : want);
}

class Report {
 public:
  // A crawl error, its URL and message viewed in the report.
  struct CrawlError {
    std::string_view URL;
    std::string_view Message;
  };

  Report() = default;
  Report(Report&&) noexcept = default;
  Report& operator=(Report&&) noexcept = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  std::string Target;

  // What a URL is, in the marks by id.
  enum : std::uint8_t { kVisited = 1, kInSitemap = 2 };

  // The lists, sorted ascending byte-wise, each text once.
  [[nodiscard]] UrlList CrawledURLs() const { return {this, kVisited, 0, crawled_}; }
  [[nodiscard]] UrlList SitemapURLs() const { return {this, kInSitemap, 0, sitemap_}; }
  [[nodiscard]] UrlList MissingInSitemap() const { return {this, kVisited, kInSitemap, missing_}; }
  [[nodiscard]] UrlList InSitemapNotCrawled() const {
    return {this, kInSitemap, kVisited, notCrawled_};
  }

  // Sorted by URL.
  [[nodiscard]] std::size_t CrawlErrorCount() const { return errors_.size(); }
  [[nodiscard]] CrawlError CrawlErrorAt(std::size_t i) const {
    return {Text(errors_[i].first), errors_[i].second};
  }

  // The link statuses, in the order given to Build.
  [[nodiscard]] const Results& LinkStatuses() const { return statuses_; }

  // The text of the URL of id; ids follow the texts' byte order.
  [[nodiscard]] std::string_view Text(UrlId id) const { return urls_.Text(id); }
  // Where that text's view lies, for fetching it ahead.
  [[nodiscard]] const void* TextPlace(UrlId id) const { return &urls_.Text(id); }

  // A sorted list of ids of the report's URLs, seen as texts.
  class Texts {
   public:
    using const_iterator = IndexIterator<Texts>;
    using iterator = const_iterator;
    using value_type = std::string_view;

    Texts(const Report* report, std::span<const UrlId> ids) : report_(report), ids_(ids) {}
    [[nodiscard]] std::size_t size() const { return ids_.size(); }
    [[nodiscard]] bool empty() const { return ids_.empty(); }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, ids_.size()}; }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
      return report_->Text(ids_[i]);
    }
    [[nodiscard]] std::span<const UrlId> Ids() const { return ids_; }

   private:
    const Report* report_;
    std::span<const UrlId> ids_;
  };

  // The page outlinks: visit(page, links) for each page, in URL order, with
  // the page's links, sorted. A visit that returns false ends the walk.
  using ListVisitor = std::function<bool(std::string_view key, const Texts& list)>;
  [[nodiscard]] std::size_t PageCount() const { return pageCount_; }
  void ForEachPageOutlinks(const ListVisitor& visit) const;

  // The link sources: for each URL that some page links to, in URL order, the
  // pages that link to it, sorted, derived from the outlinks in passes that
  // hold at most scratchIds ids at a time. A link whose pages do not fit in
  // one pass comes in parts: visit(link, pages, first, last) is called once or
  // more per link, first and last telling its first and its last part. A
  // visit that returns false ends the walk.
  using PartVisitor =
      std::function<bool(std::string_view key, const Texts& part, bool first, bool last)>;
  [[nodiscard]] std::size_t LinkSourceCount() const { return linkCount_; }
  void ForEachLinkSources(const PartVisitor& visit,
                          std::size_t scratchIds = JsonLimits().ScratchIds) const;

 private:
  friend class UrlList;
  friend class JsonDocument;
  friend Report Build(std::string_view, CrawlResult&&, Sitemap, Results);

  // Every id below is a URL's rank in byte order of the texts.
  UrlTable urls_;
  std::vector<std::uint8_t> marks_;                    // by id
  std::vector<std::pair<UrlId, std::string>> errors_;  // by id
  Results statuses_;
  OutlinkGraph graph_;                       // renumbered, each list sorted
  std::vector<OutlinkGraph::Handle> pages_;  // by id: its entry, or null
  std::vector<std::uint32_t> sources_;       // by id: pages linking to it
  std::size_t crawled_ = 0;
  std::size_t sitemap_ = 0;
  std::size_t missing_ = 0;
  std::size_t notCrawled_ = 0;
  std::size_t pageCount_ = 0;
  std::size_t linkCount_ = 0;
};

// Builds the report, taking over crawl (nothing is copied) and check; crawl's
// table is renumbered in place, so nothing may read its texts meanwhile. Each
// set is sorted once: time is O(n log n) in the number of distinct URLs plus
// O(k log k) per page with k links.
[[nodiscard]] Report Build(std::string_view target, CrawlResult&& crawl, Sitemap sitemap,
                           Results check);
// The same for a crawl that the caller keeps: it works on a copy.
[[nodiscard]] Report Build(std::string_view target, const CrawlResult& crawl, Sitemap sitemap,
                           Results check);

// The counts of the text summary, which need neither the texts sorted nor
// the link graph.
struct Summary {
  std::string Target;
  std::size_t Crawled = 0;
  std::size_t Sitemap = 0;
  std::size_t LinksChecked = 0;
  std::size_t Missing = 0;
  std::size_t NotCrawled = 0;
};

// The summary of what Build would make of the same crawl, in O(n) time and a
// byte per URL; crawl's table takes the sitemap's texts.
[[nodiscard]] Summary Summarize(std::string_view target, CrawlResult&& crawl, Sitemap sitemap,
                                const Results& check);

// The six-line text summary, each line one write to w.
void PrintText(const Output& w, const Summary& s);
void PrintText(const Output& w, const Report& r);

// The indented JSON document, with its trailing newline, written to w while it
// is made, in pieces of limits.PieceBytes (the last one shorter). The parts are
// formatted on limits.Threads threads at once and written in order, on the
// caller's thread. A write that fails ends the writing: what follows is not
// made.
void WriteJson(const Output& w, const Report& r, const JsonLimits& limits = {});

// The same document as one string.
[[nodiscard]] std::string ToJson(const Report& r);

}  // namespace sitegauge::report
