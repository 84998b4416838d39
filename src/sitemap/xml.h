// The XML decoding of sitemap documents: page lists and sitemap indexes read
// from one UTF-8 document held in memory, over expat. Pure functions: safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace sitegauge::sitemap {

struct urlEntry {
  std::string Loc;  // untrimmed; empty when the entry has no loc
};

// A page list: one entry per `url` child of the root.
struct urlSet {
  std::vector<urlEntry> URLs;
};

struct indexEntry {
  std::string Loc;  // untrimmed; empty when the entry has no loc
};

// A sitemap index: one entry per `sitemap` child of the root.
struct siteIndex {
  std::vector<indexEntry> Sitemaps;
};

// Both readings of one document: the same bytes decode as a page list and as
// an index alike, so one pass fills both. On failure Err is set and both are
// empty.
struct DecodedDocument {
  urlSet Pages;
  siteIndex Index;
  std::optional<Error> Err;
};

// Reads data as a sitemap document:
// - the first element is the root, whatever its name; reading stops at its
//   end tag and nothing after it is looked at. Text, comments, processing
//   instructions and a document type declaration before it are passed over
//   (the DTD is never read, so it can declare no entity);
// - `url` and `sitemap` count only as direct children of the root, `loc` only
//   as a direct child of its entry; names are compared by local name, letter
//   case included, with any prefix left out; attributes are not read;
// - a loc's text is its character data and CDATA joined, without comments or
//   the text of nested elements; the last loc of an entry counts;
// - only the five predefined entities and character references are known;
// - an XML declaration, when present, must say version 1.0 and, if it names an
//   encoding, UTF-8 in any letter case;
// - any well-formedness error up to the root's end tag fails the whole document.
[[nodiscard]] DecodedDocument DecodeSitemapDocument(std::string_view data);

}  // namespace sitegauge::sitemap
