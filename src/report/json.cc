// The JSON document, made in parts on a few threads and written in order.
// The planning below runs on the caller's thread and cuts each long member
// into parts that hold at least one entry each, so that every part knows
// whether a comma comes before its first entry; the parts only read the
// report, which does not change while it is written.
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
#include "report/parts.h"
#include "report/report.h"

namespace sitegauge::report {
namespace {

// About this many texts make one part: a hundred kilobytes or two.
constexpr std::size_t kPartTexts = 2048;
// Parts made ahead of the writing, per thread.
constexpr std::size_t kPartsPerThread = 2;

// The texts of ids as array entries. Their views and bytes lie scattered in
// memory; fetching a few ahead hides the latency.
void writeTexts(JsonWriter& w, const Report& r, std::span<const UrlId> ids) {
  // A view is fetched twice as far ahead as its bytes, so that it has come
  // by the time its bytes are asked for.
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k + kAhead < ids.size()) __builtin_prefetch(r.TextPlace(ids[k + kAhead]));
    if (k + kAhead / 2 < ids.size()) __builtin_prefetch(r.Text(ids[k + kAhead / 2]).data());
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
  constexpr std::size_t kAhead = 16;
  const std::size_t groups = bounds.size() - 1;
  const std::size_t end = bounds[groups];
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = bounds[g];
    const std::size_t to = bounds[g + 1];
    if (skipEmpty && from == to) continue;
    if (g + 2 < groups) __builtin_prefetch(r.TextPlace(key(g + 2)));
    if (g + 1 < groups) __builtin_prefetch(r.Text(key(g + 1)).data());
    w.Key(r.Text(key(g)));
    w.BeginArray();
    for (std::size_t k = from; k < to; ++k) {
      if (k + kAhead < end) __builtin_prefetch(r.TextPlace(ids[k + kAhead]));
      if (k + kAhead / 2 < end) __builtin_prefetch(r.Text(ids[k + kAhead / 2]).data());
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
            for (std::size_t id = first; id < last; ++id) {
              if (id + 16 < last) __builtin_prefetch(r.TextPlace(static_cast<UrlId>(id + 16)));
              if (list.Member(static_cast<UrlId>(id))) w.String(r.Text(static_cast<UrlId>(id)));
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
            for (std::size_t i = first; i < last; ++i) {
              const Results::View s = statuses.view(i);
              w.BeginObject();
              w.Key(kStatusUrl);
              w.String(s.URL);
              w.Key(kStatusCode);
              w.Int(s.StatusCode);
              w.Key(kStatusOk);
              w.Bool(s.OK);
              if (!s.Err.empty()) {
                w.Key(kStatusError);
                w.String(s.Err);
              }
              w.End();
            }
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
              if (id + 4 < last && r.pages_[id + 4] != nullptr)
                __builtin_prefetch(r.pages_[id + 4]);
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

  // The link sources, in passes as Report::ForEachLinkSources makes them: the
  // links whose sources fit in the scratch together are gathered from the
  // graph by every thread at once, then written; a link with more
  // sources than that is written from a walk over the pages in id order.
  void writeSources() {
    w_.BeginObject();
    preparePieces();
    // A link in a pass holds its sources, its bound and its count in each
    // piece of the pages.
    const std::size_t perLink = 1 + pieceStart_.size();
    const std::size_t budget =
        std::max<std::size_t>(ScratchFor(r_.graph_.Links(), limits_.ScratchIds), perLink + 1);
    const auto n = static_cast<UrlId>(r_.sources_.size());
    const std::span<const std::uint32_t> sources = r_.sources_;
    for (UrlId first = 0; first < n && parts_.Ok();) {
      if (sources[first] == 0) {
        ++first;
        continue;
      }
      if (sources[first] + perLink > budget) {
        writeManySources(first++);
        continue;
      }
      UrlId last = first;
      std::size_t used = 0;
      while (last < n && used + sources[last] + perLink <= budget)
        used += sources[last++] + perLink;
      writePass(first, last);
      first = last;
    }
    w_.End();
  }

  // The pages in pieces of ids, one per thread, for gathering, and each
  // page's first link with the place after it.
  void preparePieces() {
    const std::size_t pieces = FormatThreads(limits_.Threads);
    const std::size_t n = r_.pages_.size();
    for (std::size_t s = 0; s <= pieces; ++s)
      pieceStart_.push_back(static_cast<UrlId>(s * n / pieces));
    next_.assign(n, kNone);
    cursorAt_.assign(n, 0);
    for (std::size_t s = 0; s < pieces; ++s) {
      parts_.Add([this, s](std::string&) {
        for (UrlId page = pieceStart_[s]; page < pieceStart_[s + 1]; ++page) {
          const OutlinkGraph::Handle h = r_.pages_[page];
          if (h == nullptr) continue;
          const LinkList links = OutlinkGraph::At(h).Links;
          LinkList::Place p = links.Start();
          UrlId link = 0;
          if (links.Next(p, link)) keep(page, links, p, link);
        }
      });
    }
    parts_.Settle();
  }

  // Notes that the links of page not yet gathered begin with link, the one
  // before p.
  void keep(UrlId page, const LinkList& links, const LinkList::Place& p, UrlId link) {
    next_[page] = link;
    const auto offset = static_cast<std::size_t>(p.At - links.Data());
    cursorAt_[page] = static_cast<std::uint16_t>(std::min(offset, kFar));
  }

  // Calls f(page, k) for each link first + k < last of each page of piece s.
  // The passes go up through the links, so each page keeps its next link not
  // yet taken, and a page whose next link lies beyond the pass costs no read
  // of its list; advance moves that on.
  template <typename F>
  void forLinksIn(std::size_t s, UrlId first, UrlId last, bool advance, const F& f) {
    constexpr UrlId kAhead = 8;
    const UrlId end = pieceStart_[s + 1];
    for (UrlId page = pieceStart_[s]; page < end; ++page) {
      if (page + kAhead < end && next_[page + kAhead] < last)
        __builtin_prefetch(r_.pages_[page + kAhead]);
      UrlId link = next_[page];
      if (link >= last) continue;
      const LinkList links = OutlinkGraph::At(r_.pages_[page]).Links;
      LinkList::Place p = {links.Data() + cursorAt_[page], link};
      if (cursorAt_[page] == kFar) {
        // Too far to keep: found again from the list's start.
        p = links.Start();
        for (UrlId l = 0; links.Next(p, l) && l != link;) {
        }
      }
      // A link written on its own since (one of many sources) is passed.
      for (;;) {
        if (link >= first) f(page, link - first);
        if (!links.Next(p, link)) {
          link = kNone;
          break;
        }
        if (link >= last) break;
      }
      if (advance) keep(page, links, p, link);
    }
  }

  void writePass(UrlId first, UrlId last) {
    const std::span<const std::uint32_t> sources = r_.sources_;
    const std::size_t m = last - first;
    const std::size_t pieces = pieceStart_.size() - 1;
    // What the parts of the last pass read is reused: they must be done.
    parts_.Settle();
    bounds_.assign(m + 1, 0);
    for (std::size_t k = 0; k < m; ++k) bounds_[k + 1] = bounds_[k] + sources[first + k];
    gathered_.resize(bounds_[m]);
    // Each piece of the pages counts its sources of each link, then puts them
    // in the places those counts give it: no two threads write one place, and
    // as the pieces follow each other in id order, each link's sources come
    // out sorted.
    counts_.assign(pieces * m, 0);
    for (std::size_t s = 0; s < pieces; ++s) {
      parts_.Add([this, s, first, last, m](std::string&) {
        std::uint32_t* count = counts_.data() + s * m;
        forLinksIn(s, first, last, false, [count](UrlId, std::size_t k) { ++count[k]; });
      });
    }
    parts_.Settle();
    for (std::size_t k = 0; k < m; ++k) {
      std::uint32_t at = bounds_[k];
      for (std::size_t s = 0; s < pieces; ++s) {
        const std::uint32_t c = counts_[s * m + k];
        counts_[s * m + k] = at;
        at += c;
      }
    }
    for (std::size_t s = 0; s < pieces; ++s) {
      parts_.Add([this, s, first, last, m](std::string&) {
        std::uint32_t* place = counts_.data() + s * m;
        forLinksIn(s, first, last, true,
                   [&](UrlId page, std::size_t k) { gathered_[place[k]++] = page; });
      });
    }
    parts_.Settle();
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
        writeSorted(static_cast<UrlId>(first + k), bounds_[k], bounds_[k + 1]);
        ++k;
        continue;
      }
      std::size_t to = k;
      while (to < m && (sources[first + to] == 0 || few(to) != 0)) ++to;
      planRanges(
          to - k, kPartTexts, [&](std::size_t j) { return few(k + j); },
          [&](std::size_t a, std::size_t b) {
            addPart([this, &r, first, begin = k + a, end = k + b](JsonWriter& w) {
              writeGroups(
                  w, r,
                  [first, begin](std::size_t g) { return static_cast<UrlId>(first + begin + g); },
                  gathered_,
                  std::span<const std::uint32_t>(bounds_).subspan(begin, end - begin + 1), true);
            });
          });
      k = to;
    }
  }

  // A link of many sources, gathered_[from, to) sorted, in parts of their own.
  void writeSorted(UrlId link, std::size_t from, std::size_t to) {
    w_.Key(r_.Text(link));
    w_.BeginArray();
    const Report& r = r_;
    for (std::size_t at = from; at < to; at += kPartTexts) {
      const std::size_t end = std::min(to, at + kPartTexts);
      addPart([this, &r, at, end](JsonWriter& w) {
        writeTexts(w, r, std::span<const UrlId>(gathered_).subspan(at, end - at));
      });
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
              if (id + 8 < last && r.pages_[id + 8] != nullptr)
                __builtin_prefetch(r.pages_[id + 8]);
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
  JsonWriter w_;                   // the document's frame, into the parts' direct text
  std::vector<UrlId> pieceStart_;  // the first page of each piece, then the end
  // By page: its next link not yet gathered (kNone: none), and the offset
  // into its coded list just after it (kFar for one too far to keep in two
  // bytes: the list is read from its start).
  static constexpr UrlId kNone = ~UrlId{0};
  static constexpr std::size_t kFar = 0xFFFF;
  std::vector<UrlId> next_;
  std::vector<std::uint16_t> cursorAt_;
  // One pass of the link sources: the sources of link first + k lie in
  // gathered_[bounds_[k], bounds_[k + 1]); counts_[s * m + k] counts those
  // in the graph's piece s, then gives where the next of them goes.
  std::vector<std::uint32_t> bounds_;
  std::vector<std::uint32_t> counts_;
  std::vector<UrlId> gathered_;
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
