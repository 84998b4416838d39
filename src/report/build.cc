#include "report/build.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/workers.h"
#include "report/parts.h"
#include "report/summary.h"

namespace sitegauge::report {
namespace {

// A text to sort, with eight of its bytes from where the texts beside it
// begin to differ, most significant first and zeros past its end: most
// comparisons end on them, without reaching the text's own bytes.
struct Keyed {
  std::uint64_t Key;
  const char* Data;
  std::uint32_t Size;
  UrlId Id;
};

std::uint64_t keyAt(std::string_view t, std::size_t at) {
  std::uint64_t key = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    key = key << 8 | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
  }
  return key;
}

// Sorts ids, whose texts all begin with the same at bytes.
void sortIds(const UrlTable& table, std::span<UrlId> ids, std::size_t at,
             std::vector<Keyed>& scratch) {
  scratch.clear();
  for (const UrlId id : ids) {
    const std::string_view t = table.Text(id);
    scratch.push_back({keyAt(t, at), t.data(), static_cast<std::uint32_t>(t.size()), id});
  }
  // Equal keys leave the order to the bytes after the shared ones; a text's
  // zeros past its end make its key no larger than that of a longer text.
  std::ranges::sort(scratch, [at](const Keyed& a, const Keyed& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    return std::string_view(a.Data + at, a.Size - at) < std::string_view(b.Data + at, b.Size - at);
  });
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = scratch[i].Id;
}

std::size_t commonPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The ids of table in ascending byte-wise order of their texts, on threads
// threads. The texts are compared here only; everything later sorts ranks as
// integers. A sample of the texts cuts them into buckets of about equal size,
// each sorted on its own; the texts of a bucket share the prefix its two
// bounds share, so its keys are taken after it.
std::vector<UrlId> sortTexts(const UrlTable& table, unsigned threads) {
  const std::size_t n = table.Size();
  std::vector<UrlId> order(n);
  constexpr std::size_t kAlone = 1 << 16;  // fewer texts are sorted as one bucket
  constexpr std::size_t kSamplesPerBucket = 64;
  const unsigned parts = n < kAlone ? 1 : std::max(threads, 1u);
  const std::size_t buckets = parts == 1 ? 1 : std::min<std::size_t>(255, 8 * parts);

  std::vector<std::string_view> bounds;  // bucket b holds bounds[b - 1] <= t < bounds[b]
  if (buckets > 1) {
    const std::size_t samples = kSamplesPerBucket * buckets;
    std::vector<std::string_view> sample;
    sample.reserve(samples);
    for (std::size_t k = 0; k < samples; ++k) {
      sample.push_back(table.Text(static_cast<UrlId>(k * (n / samples))));
    }
    std::ranges::sort(sample);
    for (std::size_t b = 1; b < buckets; ++b) bounds.push_back(sample[b * kSamplesPerBucket]);
  }
  const auto bucketOf = [&bounds](std::string_view t) {
    return static_cast<std::size_t>(std::ranges::upper_bound(bounds, t) - bounds.begin());
  };

  // Each part of the ids counts its texts in each bucket, then puts its ids
  // in the places those counts give it.
  std::vector<std::uint8_t> bucket(n);
  std::vector<std::size_t> place(parts * buckets, 0);
  const std::size_t per = (n + parts - 1) / parts;
  const auto forParts = [&](const auto& each) {
    RunOnThreads(parts, parts,
                 [&](std::size_t p) { each(p, p * per, std::min(n, (p + 1) * per)); });
  };
  forParts([&](std::size_t p, std::size_t first, std::size_t last) {
    std::size_t* count = place.data() + p * buckets;
    for (std::size_t id = first; id < last; ++id) {
      const std::size_t b = bucketOf(table.Text(static_cast<UrlId>(id)));
      bucket[id] = static_cast<std::uint8_t>(b);
      ++count[b];
    }
  });
  std::vector<std::size_t> start(buckets + 1, 0);
  for (std::size_t b = 0, at = 0; b < buckets; ++b) {
    start[b] = at;
    for (unsigned p = 0; p < parts; ++p) {
      const std::size_t c = place[p * buckets + b];
      place[p * buckets + b] = at;
      at += c;
    }
  }
  start[buckets] = n;
  forParts([&](std::size_t p, std::size_t first, std::size_t last) {
    std::size_t* at = place.data() + p * buckets;
    for (std::size_t id = first; id < last; ++id) order[at[bucket[id]]++] = static_cast<UrlId>(id);
  });
  std::vector<std::uint8_t>().swap(bucket);

  RunOnThreads(
      parts, buckets, [] { return std::vector<Keyed>(); },
      [&](std::size_t b, std::vector<Keyed>& scratch) {
        const std::size_t shared =
            b == 0 || b + 1 == buckets ? 0 : commonPrefix(bounds[b - 1], bounds[b]);
        sortIds(table, std::span(order).subspan(start[b], start[b + 1] - start[b]), shared,
                scratch);
      });
  return order;
}

}  // namespace

std::vector<std::uint8_t> MarkURLs(CrawlResult& crawl, Sitemap& sitemap) {
  UrlTable& urls = crawl.Urls;
  if (sitemap.Texts != nullptr) sitemap.Ids = InternAll(urls, *sitemap.Texts);
  std::vector<std::uint8_t> marks(urls.Size(), 0);
  for (const UrlId id : crawl.Visited) marks[id] |= Report::kVisited;
  for (const UrlId id : sitemap.Ids) marks[id] |= Report::kInSitemap;
  std::vector<UrlId>().swap(crawl.Visited);
  std::vector<UrlId>().swap(sitemap.Ids);
  return marks;
}

Report Build(std::string_view target, CrawlResult&& crawl, Sitemap sitemap, Results check) {
  Report r;
  r.Target = std::string(target);
  UrlTable& urls = crawl.Urls;

  // The facts per URL, by the crawl's ids, then carried over to the ranks.
  // The lists they come from go before the texts are sorted.
  std::vector<std::uint8_t> marks = MarkURLs(crawl, sitemap);

  const std::size_t n = urls.Size();
  {
    const unsigned threads = FormatThreads(0);
    std::vector<UrlId> rank(n);
    {
      const std::vector<UrlId> order = sortTexts(urls, threads);
      for (std::size_t i = 0; i < n; ++i) rank[order[i]] = static_cast<UrlId>(i);
    }
    // The table's views are carried along the permutation's cycles on a
    // thread of their own, beside the graph's re-coding on the others: a
    // random permutation is mostly one long cycle, which cannot be shared out.
    // Nothing below reads a text until it is done.
    std::jthread table([&urls, &rank] { urls.Renumber(rank); });
    r.marks_.assign(n, 0);
    for (std::size_t id = 0; id < n; ++id) r.marks_[rank[id]] = marks[id];
    std::vector<std::uint8_t>().swap(marks);

    r.errors_.reserve(crawl.Errors.size());
    for (auto& [id, err] : crawl.Errors) r.errors_.emplace_back(rank[id], std::move(err.Message));
    CrawlErrorMap().swap(crawl.Errors);
    std::ranges::sort(r.errors_, {}, &std::pair<UrlId, std::string>::first);

    // The sources are counted off the lists as they are re-coded, which
    // saves reading them once more.
    r.sources_.assign(n, 0);
    crawl.Outlinks.Renumber(
        rank, std::max(threads, 2u) - 1, [&r](UrlId, std::span<const UrlId> links) {
          for (const UrlId link : links) {
            std::atomic_ref(r.sources_[link]).fetch_add(1, std::memory_order_relaxed);
          }
        });
  }
  r.linkCount_ = static_cast<std::size_t>(
      std::ranges::count_if(r.sources_, [](std::uint32_t c) { return c != 0; }));
  r.urls_ = std::move(urls);
  r.graph_ = std::move(crawl.Outlinks);

  r.pages_.assign(n, nullptr);
  r.graph_.ForEachHandle([&](OutlinkGraph::Handle h) {
    const UrlId page = OutlinkGraph::At(h).Page;
    if (r.pages_[page] == nullptr) ++r.pageCount_;
    r.pages_[page] = h;
  });

  const Summary counts = CountMarks(r.marks_);
  r.crawled_ = counts.Crawled;
  r.sitemap_ = counts.Sitemap;
  r.missing_ = counts.Missing;
  r.notCrawled_ = counts.NotCrawled;
  r.statuses_ = std::move(check);
  return r;
}

Report Build(std::string_view target, const CrawlResult& crawl, Sitemap sitemap, Results check) {
  return Build(target, crawl.Copy(), std::move(sitemap), std::move(check));
}

}  // namespace sitegauge::report
