// scale_site: the generated site of the scale benchmark (see scale_bench.sh).
//   scale_site serve PAGES [PAGE_BYTES [THREADS [EVERY MS]]]
//                                                    serve it on loopback; with
//                                                    EVERY, one page in EVERY
//                                                    answers MS ms late
//   scale_site expect PAGES                          the counts a whole crawl gives
//   scale_site check PAGES text|json < REPORT        compare a report with them
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "scale_serve.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: scale_site serve PAGES [PAGE_BYTES [THREADS [EVERY MS]]]\n"
               "       scale_site expect PAGES\n"
               "       scale_site check PAGES text|json < REPORT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sitegauge::bench;
  if (argc < 3) return Usage();
  const std::string_view mode = argv[1];
  const std::uint64_t pages = std::strtoull(argv[2], nullptr, 10);
  if (pages == 0) return Usage();
  const std::uint64_t pageBytes =
      argc > 3 && mode == "serve" ? std::strtoull(argv[3], nullptr, 10) : 12000;
  const Site site = Site::Make(pages, pageBytes);
  if (mode == "serve") {
    const int threads = argc > 4 ? std::atoi(argv[4]) : 4;
    Slowness slow;
    if (argc > 6) {
      slow.Every = std::strtoull(argv[5], nullptr, 10);
      slow.Ms = std::strtoull(argv[6], nullptr, 10);
    }
    return Serve(site, threads < 1 ? 1 : threads, slow);
  }
  if (mode == "expect") {
    const Expected e = Expect(site);
    std::printf(
        "crawledUrls %llu\nsitemapUrls %llu\nlinkStatuses %llu\nmissingInSitemap %llu\n"
        "inSitemapNotCrawled %llu\npageOutlinkEntries %llu\nheight %llu\n",
        static_cast<unsigned long long>(e.CrawledUrls),
        static_cast<unsigned long long>(e.SitemapUrls),
        static_cast<unsigned long long>(e.LinkStatuses),
        static_cast<unsigned long long>(e.MissingInSitemap),
        static_cast<unsigned long long>(e.InSitemapNotCrawled),
        static_cast<unsigned long long>(e.PageOutlinkEntries),
        static_cast<unsigned long long>(e.Height));
    return 0;
  }
  if (mode == "check" && argc == 4) {
    const std::string_view form = argv[3];
    if (form != "text" && form != "json") return Usage();
    return CheckReport(site, form == "json", stdin);
  }
  return Usage();
}
