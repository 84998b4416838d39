// Types that several packages pass to each other: URL texts and their interned
// table, the crawl's results and the link checker's records.
// None of them is thread-safe; owners serialise access (see each type).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"

namespace sitegauge {

// A set of URL texts without order. Two URLs are the same exactly when their
// texts are equal byte for byte.
using UrlSet = std::unordered_set<std::string>;

using UrlId = std::uint32_t;

// Append-only table of distinct URL texts, each stored once and named by a
// small id. Texts never move: the reference Intern returns stays valid for the
// table's whole life, also after the table itself is moved.
// Not thread-safe: callers serialise Intern and Find (the crawler holds its lock).
class UrlTable {
 public:
  struct Interned {
    UrlId Id;
    const std::string* Text;
    bool Inserted;  // false when the text was already in the table
  };

  UrlTable() = default;
  UrlTable(UrlTable&&) = default;
  UrlTable& operator=(UrlTable&&) = default;
  UrlTable(const UrlTable&) = delete;
  UrlTable& operator=(const UrlTable&) = delete;

  Interned Intern(std::string_view text);
  [[nodiscard]] std::optional<UrlId> Find(std::string_view text) const;
  [[nodiscard]] const std::string& Text(UrlId id) const { return texts_[id]; }
  [[nodiscard]] std::size_t Size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, UrlId> index_;
};

// Page → the distinct normalised links found on it, in the order first seen.
// A page is a key only when at least one of its links survived normalisation.
using OutlinkGraph = std::unordered_map<UrlId, std::vector<UrlId>>;

// URL → the error of its crawl fetch.
using CrawlErrorMap = std::unordered_map<UrlId, Error>;

// What a crawl returns; every id names a text of Urls.
struct CrawlResult {
  UrlTable Urls;
  std::vector<UrlId> Visited;  // the visited set: each URL once, in visit order
  CrawlErrorMap Errors;
  OutlinkGraph Outlinks;
};

// The check of one URL. OK is true exactly when a response came and its status
// lies in 200..399; Err is empty exactly when a response came.
struct LinkStatus {
  std::string URL;
  int StatusCode = 0;
  bool OK = false;
  std::string Err;

  bool operator==(const LinkStatus&) const = default;
};

// Link statuses in the order in which the checks finished.
using Results = std::vector<LinkStatus>;

}  // namespace sitegauge
