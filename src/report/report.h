// The report: what the crawl visited beside what the sitemap lists, with the
// crawl errors, the link statuses and the link graph in both directions, and
// the views that read them off in order. Build (build.h) makes it; the text
// summary (summary.h) and the JSON document (json.h) are written from it.
// The views are safe from many threads while the report stays unchanged.
//
// A report of ten million pages must fit beside nothing larger than the crawl
// itself, so it takes the crawl's own tables over and renumbers their URLs in
// text order: every sorted list is then read off in id order, the JSON form is
// written while it is made, and the link sources are derived from the page
// outlinks as they are written, in passes over bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/crawl_result.h"
#include "model/index_iterator.h"
#include "model/outlink_graph.h"
#include "model/results.h"
#include "model/url_table.h"
#include "report/link_sources.h"

namespace sitegauge::report {

struct Sitemap;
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
  void ForEachLinkSources(const PartVisitor& visit, std::size_t scratchIds = kScratchIds) const;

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

}  // namespace sitegauge::report
