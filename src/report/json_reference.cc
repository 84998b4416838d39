/*
 * Builds the whole document in one string through a single JsonWriter, member after member in the
 * order of kMembers. It takes lists and groups from the report's own iteration instead of planning
 * parts, which keeps it simple enough to compare the writer in json.cc against. A change to the
 * members or their conditions has to be made in both.
 */
#include "report/json_reference.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "report/document.h"

namespace sitegauge::report {

std::string JsonReference(const Report& r) {
  std::string out;
  JsonWriter w(&out);
  const auto array = [&w](const auto& texts) {
    w.BeginArray();
    for (const std::string_view t : texts) w.String(t);
    w.End();
  };
  // A member that may be left out is, when its list is empty.
  const auto listUnlessEmpty = [&](Member m, const UrlList& list) {
    // Returns before the key is written, so neither name nor array appears; has() in json.cc tests
    // the same.
    if (list.empty()) return;
    w.Key(MemberName(m));
    array(list);
  };

  w.BeginObject();
  w.Key(MemberName(kTarget));
  w.String(r.Target);
  w.Key(MemberName(kCrawledUrls));
  array(r.CrawledURLs());
  listUnlessEmpty(kSitemapUrls, r.SitemapURLs());
  if (r.CrawlErrorCount() > 0) {
    w.Key(MemberName(kCrawlErrors));
    w.BeginObject();
    for (std::size_t i = 0; i < r.CrawlErrorCount(); ++i) {
      const Report::CrawlError e = r.CrawlErrorAt(i);
      w.Key(e.URL);
      w.String(e.Message);
    }
    w.End();
  }

  w.Key(MemberName(kLinkStatuses));
  // This member is required, so without statuses its key stays, with null rather than an empty
  // array.
  if (r.LinkStatuses().empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const LinkStatus& s : r.LinkStatuses()) WriteLinkStatus(w, s);
    w.End();
  }

  w.Key(MemberName(kPageOutlinks));
  w.BeginObject();
  r.ForEachPageOutlinks([&](std::string_view page, const Report::Texts& links) {
    w.Key(page);
    array(links);
    return true;
  });
  w.End();
  // A link's sources may come in parts: its key with the first, the array
  // closed after the last.
  w.Key(MemberName(kLinkSources));
  w.BeginObject();
  r.ForEachLinkSources(
      [&](std::string_view link, const Report::Texts& pages, bool first, bool last) {
        // With three calls for a link, the first opens the array, the second only adds texts and
        // the third closes it.
        if (first) {
          w.Key(link);
          w.BeginArray();
        }
        for (const std::string_view p : pages) w.String(p);
        if (last) w.End();
        return true;
      });
  w.End();

  listUnlessEmpty(kMissingInSitemap, r.MissingInSitemap());
  listUnlessEmpty(kInSitemapNotCrawled, r.InSitemapNotCrawled());
  w.End();
  // Appended directly, as the newline follows the closed outermost object.
  out.push_back('\n');
  return out;
}

}  // namespace sitegauge::report
