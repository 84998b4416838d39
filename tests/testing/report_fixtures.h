// Reports built by hand for the report package's tests: a crawl result put
// together as the crawler would return it, and a site of many pages that all
// link to "/".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model/crawl_result.h"

namespace sitegauge::report {

// A crawl result assembled by hand, as the crawler would return it.
class Site {
 public:
  UrlId Id(std::string_view url) { return crawl_.Urls.Intern(url).Id; }
  Site& Visit(std::initializer_list<std::string_view> urls) {
    for (const std::string_view url : urls) crawl_.Visited.push_back(Id(url));
    return *this;
  }
  Site& Links(std::string_view page, std::initializer_list<std::string_view> links) {
    const UrlId pageId = Id(page);
    std::vector<UrlId> list;
    for (const std::string_view link : links) list.push_back(Id(link));
    crawl_.Outlinks.Add(pageId, list);
    return *this;
  }
  Site& Fail(std::string_view url, std::string_view message) {
    crawl_.Errors[Id(url)] = Error{std::string(message)};
    return *this;
  }
  [[nodiscard]] const CrawlResult& Crawl() const { return crawl_; }

 private:
  CrawlResult crawl_;
};

// Byte-for-byte comparison that shows both texts in full on a mismatch.
inline void expectSameText(const std::string& want, const std::string& got) {
  EXPECT_EQ(want, got) << "want:\n" << want << "\ngot:\n" << got;
}

// A site whose every page links to "/" (a link with more sources than a
// small pass holds), with ids interned in an order unrelated to text order.
inline CrawlResult hubSite(int pages) {
  CrawlResult crawl;
  std::uint32_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % 1000;
  };
  const UrlId home = crawl.Urls.Intern("https://site/").Id;
  std::vector<UrlId> links;
  for (int p = 0; p < pages; ++p) {
    const UrlId page = crawl.Urls.Intern("https://site/p" + std::to_string(next())).Id;
    if (std::ranges::find(crawl.Visited, page) != crawl.Visited.end()) continue;
    crawl.Visited.push_back(page);
    links = {home};
    for (int k = static_cast<int>(next() % 6); k > 0; --k) {
      const UrlId link = crawl.Urls.Intern("https://site/l" + std::to_string(next() % 40)).Id;
      if (std::ranges::find(links, link) == links.end()) links.push_back(link);
    }
    crawl.Outlinks.Add(page, links);
  }
  return crawl;
}

}  // namespace sitegauge::report
