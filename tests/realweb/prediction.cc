#include "realweb/prediction.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace sitegauge::realweb {

namespace {

// One URL that the crawl sees: the outcome of its link check and whether the
// crawl visits it. A URL that begins with "/" stands under the server's origin.
struct ExpectedLink {
  std::string_view Case;      // the behaviour the row stands for
  std::string_view Url;       // as the report writes it
  std::vector<int> Statuses;  // every status a sound server may give
  bool Crawled = true;
};

const std::vector<ExpectedLink> kLinks = {
    {"start page", "/", {200}},
    {"directory URL that redirects to its slash", "/docs/15", {200}},
    {"relative link on a page reached through a redirect", "/docs/15/intro.html", {200}},
    {"broken link on a page reached through a redirect", "/docs/15/nothere.html", {404}},
    {"page with a <base href>", "/based.html", {200}},
    {"link resolved against <base href>", "/base/real/page.html", {200}},
    {"broken link resolved against <base href>", "/base/real/missing.html", {404}},
    {"ISO-8859-1 page declared by Content-Type", "/latin/header.html", {200}},
    {"ISO-8859-1 page declared by <meta>", "/latin/meta.html", {200}},
    {"non-ASCII link on an ISO-8859-1 page", "/latin/caf%C3%A9.html", {200}},
    {"query with a space", "/t.html?q=a b&lang=en", {200}},
    {.Case = "internationalised host name, through the proxy",
     .Url = "http://bücher.example/t.html",
     .Statuses = {200},
     .Crawled = false},
    // Servers differ here, and both answers are sound: no listing either way.
    {"directory without an index", "/noindex", {403, 404}},
    {"HEAD refused with 405, GET answered", "/head-refused.html", {200}},
    {"broken link", "/missing.html", {404}},
};

// The links of each page that has any, keyed by the page's URL as crawled.
const std::map<std::string_view, std::vector<std::string_view>> kOutlinks = {
    {"/",
     {"/docs/15", "/based.html", "/latin/header.html", "/latin/meta.html", "/t.html?q=a b&lang=en",
      "http://bücher.example/t.html", "/noindex", "/head-refused.html", "/missing.html"}},
    {"/docs/15", {"/docs/15/intro.html", "/docs/15/nothere.html", "/"}},
    {"/docs/15/intro.html", {"/docs/15"}},
    {"/based.html", {"/base/real/page.html", "/base/real/missing.html"}},
    {"/base/real/page.html", {"/based.html"}},
    // Both spellings of the one link, the raw byte and the character reference.
    {"/latin/header.html", {"/latin/caf%C3%A9.html"}},
    {"/latin/meta.html", {"/latin/caf%C3%A9.html"}},
};

// What site/sitemap.xml.in lists: every page but the introduction, and one
// page that nothing links to.
const std::vector<std::string_view> kSitemap = {
    "/",
    "/docs/15",
    "/based.html",
    "/base/real/page.html",
    "/latin/header.html",
    "/latin/meta.html",
    "/latin/caf%C3%A9.html",
    "/head-refused.html",
    "/orphan.html",
};

// The name the proxy must be asked for: the IDNA form of bücher.example.
constexpr std::string_view kIdnaHost = "xn--bcher-kva.example";

struct LoggedRequest {
  std::string Proto;  // "-" when the server could not read the request
  std::string Method;
  int Status = 0;
  std::string Target;
  std::string Line;  // as logged
};

std::vector<LoggedRequest> readAccessLog(const std::string& text, LogStyle style) {
  std::vector<LoggedRequest> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    LoggedRequest r;
    r.Line = line;
    if (style == LogStyle::kCaddyJson) {
      const JsonParse parsed = ParseJson(line);
      const JsonValue* request = parsed.Value.Find("request");
      const JsonValue* status = parsed.Value.Find("status");
      if (request == nullptr || status == nullptr) continue;
      if (const JsonValue* v = request->Find("proto")) r.Proto = v->String;
      if (const JsonValue* v = request->Find("method")) r.Method = v->String;
      if (const JsonValue* v = request->Find("uri")) r.Target = v->String;
      r.Status = static_cast<int>(status->Number);
    } else {
      std::istringstream fields(line);
      std::string status;
      fields >> r.Proto >> r.Method >> status >> r.Target;
      r.Status = std::atoi(status.c_str());
    }
    // The HTTP/2 connection preface, which lighttpd logs as a request.
    if (r.Method == "PRI") continue;
    out.push_back(std::move(r));
  }
  return out;
}

// Checks the report against the fixture's prediction.
class ReportCheck {
 public:
  ReportCheck(std::string origin, Problems& problems)
      : origin_(std::move(origin)), problems_(problems) {}

  void Run(const JsonValue& report) {
    // Without the start page there is nothing else to compare.
    if (const JsonValue* errors = report.Find("crawlErrors")) {
      if (const JsonValue* start = errors->Find(Abs("/"))) {
        problems_.Add("start page", "the start page was not fetched: " + start->String);
        return;
      }
      for (const auto& [url, message] : errors->Object) {
        problems_.Add(caseOf(url), "crawl error for " + url + ": " + message.String);
      }
    }
    const bool crawledAsPredicted =
        checkCrawled(Strings(report.Find("crawledUrls"), "crawledUrls"));
    checkStatuses(report.Find("linkStatuses"));
    checkOutlinks(report.Find("pageOutlinks"));

    std::set<std::string> sitemap, missing, notCrawled;
    for (auto u : kSitemap) sitemap.insert(Abs(u));
    for (const auto& link : kLinks) {
      if (link.Crawled && !sitemap.contains(Abs(link.Url))) missing.insert(Abs(link.Url));
    }
    for (const auto& u : sitemap) {
      if (caseOf(u) == kSitemapOnly) notCrawled.insert(u);
    }
    compareList("sitemapUrls", Strings(report.Find("sitemapUrls"), "sitemapUrls"), sitemap);
    // Both differences follow from the crawl; when it went astray they only
    // repeat what was said above.
    if (crawledAsPredicted) {
      compareList("missingInSitemap", Strings(report.Find("missingInSitemap"), "missingInSitemap"),
                  missing);
      compareList("inSitemapNotCrawled",
                  Strings(report.Find("inSitemapNotCrawled"), "inSitemapNotCrawled"), notCrawled);
    }
  }

 private:
  static constexpr std::string_view kSitemapOnly = "sitemap entry that nothing links to";

  [[nodiscard]] std::string Abs(std::string_view u) const {
    return u.starts_with("/") ? origin_ + std::string(u) : std::string(u);
  }

  // The fixture case of a URL; empty for one the fixture does not have.
  [[nodiscard]] std::string_view caseOf(const std::string& url) const {
    for (const auto& link : kLinks) {
      if (Abs(link.Url) == url) return link.Case;
    }
    for (auto u : kSitemap) {
      if (Abs(u) == url) return kSitemapOnly;
    }
    return "";
  }

  [[nodiscard]] std::string describe(const std::string& url) const {
    const std::string_view c = caseOf(url);
    return url + " (" + (c.empty() ? "not in the fixture" : std::string(c)) + ")";
  }

  // The strings of an array member; an absent member is an empty list.
  std::set<std::string> Strings(const JsonValue* array, std::string_view key) {
    std::set<std::string> out;
    if (array == nullptr) return out;
    for (const auto& v : array->Array) {
      if (!out.insert(v.String).second) {
        problems_.Add(caseOf(v.String), std::string(key) + " lists " + v.String + " twice");
      }
    }
    return out;
  }

  // True when the two are equal.
  bool compareList(std::string_view key, const std::set<std::string>& got,
                   const std::set<std::string>& want) {
    bool same = true;
    for (const auto& u : want) {
      if (!got.contains(u)) {
        problems_.Add(caseOf(u), std::string(key) + " lacks " + describe(u));
        same = false;
      }
    }
    for (const auto& u : got) {
      if (!want.contains(u)) {
        problems_.Add(caseOf(u), std::string(key) + " has " + describe(u));
        same = false;
      }
    }
    return same;
  }

  bool checkCrawled(const std::set<std::string>& crawled) {
    std::set<std::string> want;
    for (const auto& link : kLinks) {
      if (link.Crawled) want.insert(Abs(link.Url));
    }
    return compareList("crawledUrls", crawled, want);
  }

  void checkStatuses(const JsonValue* statuses) {
    std::map<std::string, const JsonValue*> byUrl;
    if (statuses != nullptr) {
      for (const auto& record : statuses->Array) {
        const JsonValue* url = record.Find("url");
        if (url == nullptr) continue;
        if (!byUrl.emplace(url->String, &record).second) {
          problems_.Add(caseOf(url->String), "linkStatuses has " + url->String + " twice");
        }
      }
    }
    auto outcome = [](const JsonValue& record) {
      const JsonValue* code = record.Find("statusCode");
      const JsonValue* ok = record.Find("ok");
      const JsonValue* error = record.Find("error");
      return "status " + std::to_string(code != nullptr ? static_cast<int>(code->Number) : -1) +
             (ok != nullptr && ok->Bool ? ", ok" : ", not ok") +
             (error != nullptr ? ", error " + error->String : "");
    };
    for (const auto& link : kLinks) {
      const std::string url = Abs(link.Url);
      const auto found = byUrl.find(url);
      if (found == byUrl.end()) {
        problems_.Add(link.Case, "linkStatuses lacks " + describe(url));
        continue;
      }
      const JsonValue& record = *found->second;
      const JsonValue* code = record.Find("statusCode");
      const JsonValue* ok = record.Find("ok");
      const int status = code != nullptr ? static_cast<int>(code->Number) : -1;
      const bool wantOk = status >= 200 && status <= 399;
      if (std::find(link.Statuses.begin(), link.Statuses.end(), status) == link.Statuses.end() ||
          ok == nullptr || ok->Bool != wantOk || record.Find("error") != nullptr) {
        std::string want;
        for (int s : link.Statuses) want += (want.empty() ? "" : " or ") + std::to_string(s);
        problems_.Add(link.Case, "link status of " + describe(url) + ": " + outcome(record) +
                                     "; want " + want);
      }
    }
    for (const auto& [url, record] : byUrl) {
      if (caseOf(url).empty()) {
        problems_.Add("", "linkStatuses has " + describe(url) + ": " + outcome(*record));
      }
    }
  }

  void checkOutlinks(const JsonValue* outlinks) {
    std::map<std::string, std::set<std::string>> got;
    if (outlinks != nullptr) {
      for (const auto& [page, links] : outlinks->Object) {
        for (const auto& l : links.Array) got[page].insert(l.String);
      }
    }
    for (const auto& [page, links] : kOutlinks) {
      const std::string key = Abs(page);
      std::set<std::string> want;
      for (auto l : links) want.insert(Abs(l));
      const auto found = got.find(key);
      if (found == got.end()) {
        problems_.Add(caseOf(key), "pageOutlinks lacks " + describe(key));
        continue;
      }
      // A missing link is the fault of the case it stands for. An extra one,
      // which the fixture does not know, is mostly the other side of a
      // missing one; when nothing is missing it is the fault of the page's.
      bool lacksAny = false;
      for (const auto& l : want) {
        if (!found->second.contains(l)) {
          problems_.Add(caseOf(l), "links of " + key + " lack " + describe(l));
          lacksAny = true;
        }
      }
      for (const auto& l : found->second) {
        if (!want.contains(l)) {
          problems_.Add(lacksAny ? "" : caseOf(key), "links of " + key + " have " + describe(l));
        }
      }
      got.erase(found);
    }
    for (const auto& [page, links] : got) {
      problems_.Add(caseOf(page), "pageOutlinks has " + describe(page) + ", with " +
                                      std::to_string(links.size()) + " links");
    }
  }

  const std::string origin_;
  Problems& problems_;
};

}  // namespace

void CheckReport(const JsonValue& report, const std::string& origin, Problems& problems) {
  ReportCheck(origin, problems).Run(report);
}

void CheckAccessLog(const std::string& log, LogStyle style, bool tls, Problems& problems) {
  const std::vector<LoggedRequest> requests = readAccessLog(log, style);
  if (requests.empty()) {
    problems.Add("", "the server logged no request");
    return;
  }
  const std::string want = tls ? "HTTP/2" : "HTTP/1.1";
  int wrongProto = 0;
  bool headRefused = false;
  for (const auto& r : requests) {
    if (r.Status == 400 || r.Proto == "-") {
      problems.Add("", "the server could not read a request: " + r.Line);
      continue;
    }
    // h2o writes "HTTP/2", the others "HTTP/2.0".
    if (!(tls ? r.Proto.starts_with(want) : r.Proto == want) && wrongProto++ < 3) {
      problems.Add("", "a request came in " + r.Proto + ", not " + want + ": " + r.Line);
    }
    if (r.Method == "HEAD" && r.Target.starts_with("/head-refused.html") &&
        (r.Status == 405 || r.Status >= 500)) {
      headRefused = true;
    }
  }
  if (!headRefused) {
    problems.Add("HEAD refused with 405, GET answered",
                 "the server never refused a HEAD of /head-refused.html");
  }
}

void CheckProxy(const std::vector<ProxiedRequest>& seen, Problems& problems) {
  const std::string target = "http://" + std::string(kIdnaHost) + "/t.html";
  for (const auto& s : seen) {
    const std::size_t sp = s.RequestLine.find(' ');
    const std::string requestTarget =
        s.RequestLine.substr(sp + 1, s.RequestLine.rfind(' ') - sp - 1);
    if (s.Host == kIdnaHost && requestTarget == target) return;
  }
  std::string saw;
  for (const auto& s : seen) saw += "\n    " + s.RequestLine + " (Host: " + s.Host + ")";
  problems.Add("internationalised host name, through the proxy",
               "the proxy was never asked for " + target + " with Host " + std::string(kIdnaHost) +
                   (saw.empty() ? "; it got no request" : "; it got:" + saw));
}

}  // namespace sitegauge::realweb
