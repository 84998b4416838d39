// The JSON document, made in parts on a few threads and written in order:
// the plan of its members and lists. The planning runs on the caller's thread
// and cuts each long member into parts that hold at least one entry each, so
// that every part knows whether a comma comes before its first entry; the
// parts only read the report, which does not change while it is written. What
// the parts write must equal JsonReference byte for byte; the link sources'
// passes are in link_sources.h.
#include "report/json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "common/sink.h"
#include "report/document.h"
#include "report/link_sources.h"
#include "report/parts.h"
#include "report/prefetch.h"
#include "report/report.h"

namespace sitegauge::report {
namespace {

// About this many texts make one part: a hundred kilobytes or two.
constexpr std::size_t kPartTexts = 2048;
// Parts made ahead of the writing, per thread.
constexpr std::size_t kPartsPerThread = 2;

// The texts of ids as array entries.
void writeTexts(JsonWriter& w, const Report& r, std::span<const UrlId> ids) {
  const auto idAt = [ids](std::size_t k) { return ids[k]; };
  for (std::size_t k = 0; k < ids.size(); ++k) {
    FetchTextsAhead(r, k, ids.size(), idAt);
    w.String(r.Text(ids[k]));
  }
}

// Groups of texts as members: for each group g, the text of key(g), then the
// texts of ids[bounds[g], bounds[g + 1]) as an array; a group with none is
// left out when skipEmpty. The fetching ahead runs over all the groups as one
// sequence, as a group holds too few texts to hide the latency on its own.
template <typename Key>
void writeGroups(JsonWriter& w, const Report& r, const Key& key, std::span<const UrlId> ids,
                 std::span<const std::uint32_t> bounds, bool skipEmpty) {
  const std::size_t groups = bounds.size() - 1;
  const std::size_t end = bounds[groups];
  const auto idAt = [ids](std::size_t k) { return ids[k]; };
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = bounds[g];
    const std::size_t to = bounds[g + 1];
    if (skipEmpty && from == to) continue;
    FetchTextsAhead(r, g, groups, key);
    w.Key(r.Text(key(g)));
    w.BeginArray();
    for (std::size_t k = from; k < to; ++k) {
      FetchTextsAhead(r, k, end, idAt);
      w.String(r.Text(ids[k]));
    }
    w.End();
  }
}

// Splits [0, n) into ranges of about `per` entries each, item i holding
// weight(i) of them (0: not a member), and calls part(first, last) for each
// range that holds one or more; an item heavier than `per` is a range alone.
template <typename Weight, typename Part>
void planRanges(std::size_t n, std::size_t per, const Weight& weight, const Part& part) {
  std::size_t first = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t w = weight(i);
    if (w == 0) continue;
    if (count != 0 && count + w > per) {
      part(first, i);
      count = 0;
    }
    if (count == 0) first = i;
    count += w;
  }
  if (count != 0) part(first, n);
}

}  // namespace

// Friend of Report: reads its tables to plan the parts.
class JsonDocument {
 public:
  JsonDocument(const Report& r, const JsonLimits& limits, PartWriter& parts)
      : r_(r), limits_(limits), parts_(parts), w_(&parts.Direct()) {}

  void Write() {
    w_.BeginObject();
    for (std::size_t m = 0; m < kMemberCount && parts_.Ok(); ++m) {
      const auto member = static_cast<Member>(m);
      if (!has(member)) continue;
      w_.Key(MemberName(member));
      writeMember(member);
    }
    w_.End();
    parts_.Direct().push_back('\n');
  }

 private:
  [[nodiscard]] bool has(Member m) const {
    switch (m) {
      case kSitemapUrls:
        return !r_.SitemapURLs().empty();
      case kCrawlErrors:
        return r_.CrawlErrorCount() != 0;
      case kMissingInSitemap:
        return !r_.MissingInSitemap().empty();
      case kInSitemapNotCrawled:
        return !r_.InSitemapNotCrawled().empty();
      default:
        return kMembers[m].Required;
    }
  }

  void writeMember(Member m) {
    switch (m) {
      case kTarget:
        w_.String(r_.Target);
        return;
      case kCrawledUrls:
        return writeList(r_.CrawledURLs());
      case kSitemapUrls:
        return writeList(r_.SitemapURLs());
      case kCrawlErrors:
        return writeErrors();
      case kLinkStatuses:
        return writeStatuses();
      case kPageOutlinks:
        return writeOutlinks();
      case kLinkSources:
        return writeSources();
      case kMissingInSitemap:
        return writeList(r_.MissingInSitemap());
      case kInSitemapNotCrawled:
        return writeList(r_.InSitemapNotCrawled());
      case kMemberCount:
        return;
    }
  }

  // Queues a part that writes from where the document stands now; what it
  // writes are entries of the innermost open container.
  template <typename F>
  void addPart(const F& fill) {
    parts_.Add([fill, at = w_.Here()](std::string& out) mutable {
      JsonWriter w(&out, std::move(at));
      fill(w);
    });
    w_.Added();
  }

  void writeList(const UrlList& list) {
    w_.BeginArray();
    const Report& r = r_;
    planRanges(
        r.marks_.size(), kPartTexts,
        [&](std::size_t id) { return list.Member(static_cast<UrlId>(id)); },
        [&](std::size_t first, std::size_t last) {
          addPart([&r, list, first, last](JsonWriter& w) {
            const auto idAt = [](std::size_t id) { return static_cast<UrlId>(id); };
            for (std::size_t id = first; id < last; ++id) {
              FetchTextsAhead(r, id, last, idAt);
              if (list.Member(idAt(id))) w.String(r.Text(idAt(id)));
            }
          });
        });
    w_.End();
  }

  void writeErrors() {
    w_.BeginObject();
    const Report& r = r_;
    planRanges(
        r.CrawlErrorCount(), kPartTexts / 2, [](std::size_t) { return true; },
        [&](std::size_t first, std::size_t last) {
          addPart([&r, first, last](JsonWriter& w) {
            for (std::size_t i = first; i < last; ++i) {
              const Report::CrawlError err = r.CrawlErrorAt(i);
              w.Key(err.URL);
              w.String(err.Message);
            }
          });
        });
    w_.End();
  }

  void writeStatuses() {
    const Results& statuses = r_.LinkStatuses();
    if (statuses.empty()) {
      w_.Null();
      return;
    }
    w_.BeginArray();
    planRanges(
        statuses.size(), kPartTexts / 2, [](std::size_t) { return true; },
        [&](std::size_t first, std::size_t last) {
          addPart([&statuses, first, last](JsonWriter& w) {
            for (std::size_t i = first; i < last; ++i) WriteLinkStatus(w, statuses.view(i));
          });
        });
    w_.End();
  }

  void writeOutlinks() {
    w_.BeginObject();
    const Report& r = r_;
    const std::size_t perPage =
        std::max<std::size_t>(1, r.graph_.Links() / std::max<std::size_t>(1, r.graph_.size()));
    planRanges(
        r.pages_.size(), std::max<std::size_t>(1, kPartTexts / perPage),
        [&](std::size_t id) { return r.pages_[id] != nullptr; },
        [&](std::size_t first, std::size_t last) {
          addPart([&r, first, last](JsonWriter& w) {
            // The part's lists are decoded first, so that their texts are
            // fetched ahead as one sequence.
            std::vector<UrlId> keys;
            std::vector<UrlId> ids;
            std::vector<std::uint32_t> bounds = {0};
            for (std::size_t id = first; id < last; ++id) {
              if (id + kListAhead < last) Prefetch(r.pages_[id + kListAhead]);
              const OutlinkGraph::Handle h = r.pages_[id];
              if (h == nullptr) continue;
              const LinkList links = OutlinkGraph::At(h).Links;
              keys.push_back(static_cast<UrlId>(id));
              ids.insert(ids.end(), links.begin(), links.end());
              bounds.push_back(static_cast<std::uint32_t>(ids.size()));
            }
            writeGroups(
                w, r, [&keys](std::size_t g) { return keys[g]; }, ids, bounds, false);
          });
        });
    w_.End();
  }

  // The link sources, in passes over the scratch (link_sources.h): the
  // sources of a pass are gathered by every thread at once, then written; a
  // link alone is written from a walk over the pages in id order.
  void writeSources() {
    w_.BeginObject();
    SourcePasses passes(r_.pages_, r_.sources_, parts_, FormatThreads(limits_.Threads));
    PlanPasses(
        r_.sources_, passes.PerLink(), ScratchFor(r_.graph_.Links(), limits_.ScratchIds),
        [&](UrlId first, UrlId last) {
          passes.Gather(first, last);
          writePass(passes, first, last);
          return parts_.Ok();
        },
        [&](UrlId link) {
          writeManySources(link);
          return parts_.Ok();
        });
    // The parts read the passes' scratch, which goes here.
    parts_.Settle();
    w_.End();
  }

  void writePass(const SourcePasses& passes, UrlId first, UrlId last) {
    const std::span<const std::uint32_t> sources = r_.sources_;
    const std::span<const std::uint32_t> bounds = passes.Bounds();
    const std::span<const UrlId> gathered = passes.Gathered();
    const std::size_t m = last - first;
    const Report& r = r_;
    // Links of few sources share a part; one of many has parts of its own.
    const auto few = [&](std::size_t k) {
      return sources[first + k] <= kPartTexts ? sources[first + k] : 0;
    };
    for (std::size_t k = 0; k < m && parts_.Ok();) {
      if (sources[first + k] == 0) {
        ++k;
        continue;
      }
      if (few(k) == 0) {
        writeSorted(static_cast<UrlId>(first + k),
                    gathered.subspan(bounds[k], bounds[k + 1] - bounds[k]));
        ++k;
        continue;
      }
      std::size_t to = k;
      while (to < m && (sources[first + to] == 0 || few(to) != 0)) ++to;
      planRanges(
          to - k, kPartTexts, [&](std::size_t j) { return few(k + j); },
          [&](std::size_t a, std::size_t b) {
            addPart([&r, gathered, first, begin = k + a,
                     group = bounds.subspan(k + a, b - a + 1)](JsonWriter& w) {
              writeGroups(
                  w, r,
                  [first, begin](std::size_t g) { return static_cast<UrlId>(first + begin + g); },
                  gathered, group, true);
            });
          });
      k = to;
    }
  }

  // A link of many sources, sorted, in parts of their own.
  void writeSorted(UrlId link, std::span<const UrlId> pages) {
    w_.Key(r_.Text(link));
    w_.BeginArray();
    const Report& r = r_;
    for (std::size_t at = 0; at < pages.size(); at += kPartTexts) {
      const std::span<const UrlId> part =
          pages.subspan(at, std::min(kPartTexts, pages.size() - at));
      addPart([&r, part](JsonWriter& w) { writeTexts(w, r, part); });
    }
    w_.End();
  }

  // One link's sources by a walk over every page in id order, in parts of
  // page ids. A part cannot tell whether one before it found a source, so
  // the parts are one run.
  void writeManySources(UrlId link) {
    w_.Key(r_.Text(link));
    w_.BeginArray();
    const Report& r = r_;
    const std::size_t n = r.pages_.size();
    const std::size_t per = 4 * kPartTexts;
    PartWriter::Run& run = runs_.emplace_back();
    for (std::size_t first = 0; first < n; first += per) {
      const std::size_t last = std::min(n, first + per);
      parts_.Add(
          [&r, link, first, last, at = w_.Here()](std::string& out) mutable {
            JsonWriter w(&out, std::move(at));
            // Every entry follows another: the run drops the first comma.
            w.Added();
            for (std::size_t id = first; id < last; ++id) {
              if (id + kListAhead < last) Prefetch(r.pages_[id + kListAhead]);
              const OutlinkGraph::Handle h = r.pages_[id];
              if (h == nullptr) continue;
              for (const UrlId l : OutlinkGraph::At(h).Links) {
                if (l < link) continue;
                if (l == link) w.String(r.Text(static_cast<UrlId>(id)));
                break;
              }
            }
          },
          &run);
    }
    w_.Added();
    w_.End();
  }

  const Report& r_;
  const JsonLimits& limits_;
  PartWriter& parts_;
  JsonWriter w_;                      // the document's frame, into the parts' direct text
  std::deque<PartWriter::Run> runs_;  // their places stay put
};

namespace {

void writeJsonTo(Sink::Write write, const Report& r, const JsonLimits& limits) {
  Sink sink(std::move(write), limits.PieceBytes);
  const unsigned threads = FormatThreads(limits.Threads);
  PartWriter parts(sink, threads, kPartsPerThread * threads);
  JsonDocument doc(r, limits, parts);
  doc.Write();
  // Waits for every part queued, also after a failed write, so that none
  // reads the document's tables once they go.
  if (parts.Finish()) (void)sink.Finish();
}

}  // namespace

void WriteJson(const Output& w, const Report& r, const JsonLimits& limits) {
  writeJsonTo(
      [&w](std::string_view piece) -> std::optional<Error> {
        if (w.Write(piece)) return std::nullopt;
        return Error{"the output refused the report"};
      },
      r, limits);
}

std::string ToJson(const Report& r) {
  // Measured first, so that the document is allocated once: a string that
  // outgrows its room doubles, which for a large report would briefly hold
  // three times the document.
  std::size_t size = 0;
  writeJsonTo(
      [&size](std::string_view piece) -> std::optional<Error> {
        size += piece.size();
        return std::nullopt;
      },
      r, {});
  std::string out;
  out.reserve(size);
  writeJsonTo(
      [&out](std::string_view piece) -> std::optional<Error> {
        out.append(piece);
        return std::nullopt;
      },
      r, {});
  return out;
}

}  // namespace sitegauge::report
