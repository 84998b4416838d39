#include "htmlx/htmlx.h"

#include "common/strings.h"
#include "htmlx/tokenizer.h"

namespace sitegauge::htmlx {

std::vector<std::string> ExtractAnchors(std::string_view page) {
  std::vector<std::string> anchors;
  Tokenizer tokenizer(page);
  std::string decoded;
  while (tokenizer.Next()) {
    if (tokenizer.Kind() != TagKind::kStart || !tokenizer.NameIs("a")) continue;
    RawAttribute attribute;
    for (AttributeReader attributes = tokenizer.Attributes(); attributes.Next(attribute);) {
      if (!EqualsLowerAscii(attribute.name, "href")) continue;
      decoded.clear();
      AppendAttributeValue(attribute.value, decoded);
      const std::string_view href = TrimSpace(decoded);
      if (!href.empty()) anchors.emplace_back(href);
    }
  }
  return anchors;
}

}  // namespace sitegauge::htmlx
