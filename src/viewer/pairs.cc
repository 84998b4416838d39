/*
 * Decides when two URL texts name the same page and puts the difference into words. split cuts a
 * URL into views; PageKey joins the parts again in one normal form, and differences compares the
 * same parts as written, giving bits that describe turns into phrases. PairDifferences indexes the
 * sitemap list by the hash of each key, looks every crawled URL up in it, and only then describes
 * the groups it found. The results hold views into the caller's texts, which must outlive them.
 */
#include "viewer/pairs.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "common/strings.h"

namespace sitegauge::viewer {
namespace {

// An http or https URL cut into the parts that spellings of one page may
// write differently.
struct Parts {
  bool Web = false;  // false: not an http or https URL; nothing else is set
  bool Https = false;
  std::string_view Scheme;    // as written
  std::string_view Userinfo;  // with its '@'
  std::string_view Host;
  std::string_view Port;  // without ':'; empty when absent or the default
  bool ExplicitDefaultPort = false;
  std::string_view Path;  // without the final "index.html", "." or "/"
  std::string_view Rest;  // query and fragment, with their '?' or '#'
  bool IndexHtml = false;
  bool DotSegment = false;
  // Can be set together with IndexHtml or DotSegment: "/docs/index.html" first loses its file name
  // and then the slash, leaving "/docs".
  bool TrailingSlash = false;
};

Parts split(std::string_view url) {
  Parts p;
  std::size_t at = 0;
  if (EqualsIgnoreAsciiCase(url.substr(0, 7), "http://")) {
    at = 7;
  } else if (EqualsIgnoreAsciiCase(url.substr(0, 8), "https://")) {
    at = 8;
    p.Https = true;
  } else {
    return p;
  }
  p.Web = true;
  // Drops the "://", so 8 - 3 = 5 leaves "https" in the letter case it was written in.
  p.Scheme = url.substr(0, at - 3);
  // find_first_of gives npos when nothing follows the authority; min turns that into the end of
  // the text, so the path and the rest come out empty.
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", at), url.size());
  std::string_view authority = url.substr(at, authorityEnd - at);
  if (const std::size_t userEnd = authority.rfind('@'); userEnd != std::string_view::npos) {
    p.Userinfo = authority.substr(0, userEnd + 1);
    authority.remove_prefix(userEnd + 1);
  }
  // The port follows the last ':' that is not inside an IPv6 literal.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // In "[::1]" the last ':' is before the ']' and belongs to the address; in "[::1]:443" it comes
  // after and starts the port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    p.Host = authority.substr(0, colon);
    p.Port = authority.substr(colon + 1);
    if (p.Port.empty() || p.Port == (p.Https ? "443" : "80")) {
      p.ExplicitDefaultPort = true;
      p.Port = {};
    }
  } else {
    p.Host = authority;
  }
  const std::string_view rest = url.substr(authorityEnd);
  // The query and fragment are cut off before the path endings are tested, so an "/index.html"
  // inside a query is left alone.
  const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  p.Path = rest.substr(0, pathEnd);
  p.Rest = rest.substr(pathEnd);
  if (p.Path.ends_with("/index.html")) {
    p.IndexHtml = true;
    // Removes the 10 characters of "index.html" but not the slash before them, which the last step
    // takes off.
    p.Path.remove_suffix(10);
  } else if (p.Path.ends_with("/.")) {
    p.DotSegment = true;
    p.Path.remove_suffix(1);
  }
  if (p.Path.ends_with('/')) {
    p.TrailingSlash = true;
    p.Path.remove_suffix(1);
  }
  return p;
}

// Explicit ASCII ranges do not depend on the locale, and bytes above 127 fall outside them whether
// char is signed or not.
bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends s with its percent-escapes in one form: upper-case hex digits, and
// the escapes of unreserved characters decoded.
void appendEscapesNormalised(std::string* out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it, such as one at the very end, is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
        HexDigitValue(s[i + 2]) >= 0) {
      const char c = static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      // "%7e" is 7 * 16 + 14 = 126, '~', and is decoded. "%2f" is '/', which is not unreserved, so
      // it becomes "%2F" and never passes for a real path separator. "%25" stays escaped too, so
      // decoding cannot create a new escape.
      if (isUnreserved(c)) {
        out->push_back(c);
      } else {
        const char escape[3] = {'%', kUpperHexDigits[HexDigitValue(s[i + 1])],
                                kUpperHexDigits[HexDigitValue(s[i + 2])]};
        out->append(escape, 3);
      }
      i += 2;
    } else {
      out->push_back(s[i]);
    }
  }
}

// One bit for each difference, so that the findings of several comparisons can be combined with |.
enum : unsigned {
  kScheme = 1,
  kHostCase = 2,
  kDefaultPort = 4,
  kIndexHtml = 8,
  kDotSegment = 16,
  kTrailingSlash = 32,
  kEscapes = 64,
  kSchemeCase = 128,
};

// Expects two spellings with the same PageKey. Under that condition hosts can differ only in
// letter case, and a port needs no comparison beyond its flag. Gives 0 when either text is not a
// web URL.
unsigned differences(std::string_view a, std::string_view b) {
  const Parts x = split(a);
  const Parts y = split(b);
  if (!x.Web || !y.Web) return 0;
  unsigned how = 0;
  // The letter case counts only within one scheme: "HTTPS" against "http" is reported as http and
  // https alone.
  if (x.Https != y.Https) {
    how |= kScheme;
  } else if (x.Scheme != y.Scheme) {
    how |= kSchemeCase;
  }
  if (x.Host != y.Host) how |= kHostCase;
  if (x.ExplicitDefaultPort != y.ExplicitDefaultPort) how |= kDefaultPort;
  // "/docs/index.html" against "/docs" differs in index.html alone: its
  // slash belongs to the file name.
  if (x.IndexHtml != y.IndexHtml) {
    how |= kIndexHtml;
  } else if (x.DotSegment != y.DotSegment) {
    how |= kDotSegment;
  } else if (x.TrailingSlash != y.TrailingSlash) {
    how |= kTrailingSlash;
  }
  // The endings are already cut off and the keys are equal, so what still differs in these parts
  // is how their escapes are written.
  if (x.Path != y.Path || x.Rest != y.Rest || x.Userinfo != y.Userinfo) how |= kEscapes;
  return how;
}

std::string describe(unsigned how) {
  // The order of this table, not the bit values, sets the order of the phrases: 37 = 32 + 4 + 1
  // reads "trailing slash, default port, http and https".
  static constexpr std::pair<unsigned, const char*> kPhrases[] = {
      {kTrailingSlash, "trailing slash"},     {kIndexHtml, "index.html"},
      {kDotSegment, "trailing \"/.\""},       {kDefaultPort, "default port"},
      {kEscapes, "percent-escapes"},          {kScheme, "http and https"},
      {kHostCase, "letter case of the host"}, {kSchemeCase, "letter case of the scheme"},
  };
  std::string text;
  for (const auto& [bit, phrase] : kPhrases) {
    if ((how & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += phrase;
  }
  return text;
}

}  // namespace

std::string PageKey(std::string_view url) {
  const Parts p = split(url);
  // "!" cannot start the key of a web URL, which starts with "//".
  if (!p.Web) return "!" + std::string(url);
  std::string key = "//";
  key.reserve(url.size() + 2);
  appendEscapesNormalised(&key, p.Userinfo);
  key += AsciiLower(p.Host);
  if (!p.Port.empty()) {
    key += ':';
    key += p.Port;
  }
  appendEscapesNormalised(&key, p.Path);
  appendEscapesNormalised(&key, p.Rest);
  return key;
}

std::string HowTheyDiffer(std::string_view a, std::string_view b) {
  return describe(differences(a, b));
}

Differences PairDifferences(std::span<const std::string_view> missingInSitemap,
                            std::span<const std::string_view> inSitemapNotCrawled) {
  Differences out;
  // With one side empty nothing can pair, so both lists are copied in order and no key is
  // computed.
  if (missingInSitemap.empty() || inSitemapNotCrawled.empty()) {
    out.MissingInSitemap.assign(missingInSitemap.begin(), missingInSitemap.end());
    out.InSitemapNotCrawled.assign(inSitemapNotCrawled.begin(), inSitemapNotCrawled.end());
    return out;
  }
  // The sitemap side by the hash of its key: 16 bytes an entry, where a map
  // of key texts would hold a copy of every URL.
  const std::hash<std::string> hash;
  std::vector<std::pair<std::size_t, std::uint32_t>> byHash;
  byHash.reserve(inSitemapNotCrawled.size());
  for (std::size_t i = 0; i < inSitemapNotCrawled.size(); ++i) {
    byHash.emplace_back(hash(PageKey(inSitemapNotCrawled[i])), static_cast<std::uint32_t>(i));
  }
  // Sorted by hash and then by index, so entries with equal hashes lie next to each other in list
  // order, and a search for index 0 finds the first of them.
  std::ranges::sort(byHash);
  // For each sitemap entry, its index in out.Pairs, or -1 while it is unpaired; how runs parallel
  // to out.Pairs.
  std::vector<int> groupOf(inSitemapNotCrawled.size(), -1);
  std::vector<unsigned> how;
  for (const std::string_view crawled : missingInSitemap) {
    const std::string key = PageKey(crawled);
    const std::size_t h = hash(key);
    int group = -1;
    auto it = std::ranges::lower_bound(byHash, std::make_pair(h, std::uint32_t{0}));
    for (; it != byHash.end() && it->first == h; ++it) {
      const std::uint32_t i = it->second;
      // Different keys can share a hash, so the key is built again and compared before anything is
      // paired.
      if (PageKey(inSitemapNotCrawled[i]) != key) continue;
      if (group < 0) {
        // The first crawled spelling of a page opens a group and claims every sitemap entry with
        // that key. A later spelling finds those entries claimed and joins the same group.
        group = groupOf[i] >= 0 ? groupOf[i] : static_cast<int>(out.Pairs.size());
        if (group == static_cast<int>(out.Pairs.size())) {
          out.Pairs.emplace_back();
          how.push_back(0);
        }
        out.Pairs[group].Crawled.push_back(crawled);
      }
      // An entry already in the group is not added again when another crawled spelling reaches it.
      if (groupOf[i] < 0) {
        groupOf[i] = group;
        out.Pairs[group].Sitemap.push_back(inSitemapNotCrawled[i]);
      }
    }
    if (group < 0) out.MissingInSitemap.push_back(crawled);
  }
  // Runs after all crawled URLs are placed, since a group can gain spellings until then. The
  // description is the union over every crawled and sitemap combination in the group.
  for (std::size_t g = 0; g < out.Pairs.size(); ++g) {
    SamePage& page = out.Pairs[g];
    std::ranges::sort(page.Sitemap);
    for (const std::string_view c : page.Crawled) {
      for (const std::string_view s : page.Sitemap) how[g] |= differences(c, s);
    }
    page.How = describe(how[g]);
  }
  // Walks the list itself rather than byHash, which keeps the unpaired entries in their original
  // order.
  for (std::size_t i = 0; i < inSitemapNotCrawled.size(); ++i) {
    if (groupOf[i] < 0) out.InSitemapNotCrawled.push_back(inSitemapNotCrawled[i]);
  }
  return out;
}

}  // namespace sitegauge::viewer
