#include "report/report.h"

// Placeholder until the report lands.
namespace sitegauge::report {

Report Build(std::string_view target, const CrawlResult&, const UrlSet&, Results) {
  return {std::string(target)};
}
void PrintText(const Output&, const Report&) {}
std::string ToJson(const Report&) { return "{}\n"; }

}  // namespace sitegauge::report
