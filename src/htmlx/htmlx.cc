#include "htmlx/htmlx.h"

#include <optional>

#include "common/strings.h"
#include "htmlx/decode.h"
#include "htmlx/encoding.h"
#include "htmlx/tokenizer.h"
#include "urlutil/url.h"

namespace sitegauge::htmlx {
namespace {

// Collects the anchors' hrefs of a page and, when base is given, the href of
// its first base element that has one. No tree is built, so a base element
// counts wherever the tokenizer sees a tag, as anchors do.
void scan(std::string_view page, std::vector<std::string>& hrefs,
          std::optional<std::string>* base) {
  Tokenizer tokenizer(page);
  std::string decoded;
  bool wantBase = base != nullptr;
  while (tokenizer.Next()) {
    if (tokenizer.Kind() != TagKind::kStart) continue;
    const bool anchor = tokenizer.NameIs("a");
    // The length test first keeps the base test off the cost of other tags.
    if (!anchor && !(wantBase && tokenizer.RawName().size() == 4 && tokenizer.NameIs("base"))) {
      continue;
    }
    RawAttribute attribute;
    for (AttributeReader attributes = tokenizer.Attributes(); attributes.Next(attribute);) {
      if (!EqualsIgnoreAsciiCase(attribute.name, "href")) continue;
      decoded.clear();
      AppendAttributeValue(attribute.value, decoded);
      const std::string_view href = TrimSpace(decoded);
      if (anchor) {
        if (!href.empty()) hrefs.emplace_back(href);
        continue;
      }
      // A repeated attribute is dropped by the tree builder: the first counts.
      base->emplace(href);
      wantBase = false;
      break;
    }
  }
}

// baseHref resolved against documentUrl without cleaning its path, which
// would drop the trailing slash that relative links depend on.
std::string resolveBase(std::string_view documentUrl, const std::optional<std::string>& baseHref) {
  if (!baseHref) return std::string(documentUrl);
  auto [document, documentErr] = urlutil::Parse(documentUrl);
  auto [ref, refErr] = urlutil::Parse(*baseHref);
  if (documentErr || refErr) return std::string(documentUrl);
  urlutil::Url resolved = urlutil::ResolveReference(document, ref);
  // Without a host (as in "http:x") it is no URL a browser could have made
  // of it, so the document's URL serves better.
  if ((resolved.Scheme != "http" && resolved.Scheme != "https") || resolved.Host.empty() ||
      !resolved.Opaque.empty()) {
    return std::string(documentUrl);
  }
  resolved.Fragment.clear();
  resolved.RawFragment.clear();
  return urlutil::String(resolved);
}

}  // namespace

std::vector<std::string> ExtractAnchors(std::string_view page) {
  std::vector<std::string> anchors;
  scan(page, anchors, nullptr);
  return anchors;
}

PageLinks ExtractLinks(std::string_view page, std::string_view documentUrl,
                       std::string_view contentType) {
  const SniffedEncoding sniffed = SniffEncoding(contentType, page);
  std::string decoded;
  if (sniffed.Enc->Kind != DecoderKind::kUtf8) {
    decoded = DecodeToUtf8(*sniffed.Enc, page.substr(sniffed.BomLength));
    page = decoded;
  }
  PageLinks links;
  std::optional<std::string> baseHref;
  scan(page, links.Hrefs, &baseHref);
  links.Base = resolveBase(documentUrl, baseHref);
  return links;
}

}  // namespace sitegauge::htmlx
