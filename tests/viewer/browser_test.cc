// The report page in a real browser: Debian's chromium, headless, renders the
// page and hands back the document as its script left it, and everything the
// page logged. No page may log anything: a script error, a blocked load or a
// Content-Security-Policy refusal each leaves a console line.
// Chromium only ever opens file: URLs here, with every host name resolving
// to nothing, so no request leaves the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report_pages.h"
#include "sample/site_server.h"
#include "testing/report_testing.h"
#include "testing/server.h"

namespace sitegauge::viewer::testing {
namespace {

std::string findChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

struct Rendered {
  std::string Dom;
  std::vector<std::string> Console;  // what the page logged, one entry a message
  std::string Log;                   // chromium's whole standard error, for failures
};

// The part of the document from the opening of the element that begins with
// `open` to the first `close` after it.
std::string between(const std::string& dom, std::string_view open, std::string_view close) {
  const std::size_t start = dom.find(open);
  if (start == std::string::npos) return "";
  const std::size_t end = dom.find(close, start);
  return dom.substr(start,
                    end == std::string::npos ? std::string::npos : end + close.size() - start);
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = findChromium();
    ASSERT_FALSE(chromium_.empty()) << "chromium is not on PATH; scripts/setup.sh installs it";
    ASSERT_FALSE(dir_.Path().empty());
  }

  // Writes the page for a JSON report and renders it, with `fragment` (say
  // "#filter=x") after its file URL.
  Rendered renderReport(const std::string& json, const std::string& fragment = "") {
    const RunOutcome page = RunReport({"-"}, json);
    EXPECT_EQ(page.ExitStatus, 0) << page.Stderr;
    const std::string file = dir_.Write("report.html", page.Stdout);
    return render("file://" + file + fragment);
  }

  Rendered render(const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + dir_.Path() + "/profile-" + std::to_string(renders_++),
        // Whatever the page asked for, no name resolves: nothing leaves the machine.
        "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-logging=stderr", "--v=0",
        "--virtual-time-budget=5000", "--dump-dom", url};
    args.insert(args.begin(), extra.begin(), extra.end());
    // Chromium's sandbox refuses to start as root.
    if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    const RunOutcome run = RunProgram({.Path = chromium_,
                                       .Args = args,
                                       .Argv0 = std::nullopt,
                                       .Env = {"HOME=" + dir_.Path(), "PATH=/usr/bin:/bin"},
                                       .Stdin = "",
                                       .Limit = std::chrono::seconds(90)});
    EXPECT_FALSE(run.TimedOut) << "chromium did not finish";
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    Rendered out{.Dom = run.Stdout, .Console = {}, .Log = run.Stderr};
    for (std::size_t at = run.Stderr.find(":CONSOLE"); at != std::string::npos;
         at = run.Stderr.find(":CONSOLE", at + 1)) {
      const std::size_t end = run.Stderr.find('\n', at);
      out.Console.push_back(run.Stderr.substr(at, end - at));
    }
    return out;
  }

  // Checks that nothing in the rendered page came from the report's texts:
  // no script of theirs ran, and every link goes to an http or https URL or
  // to a place in the page.
  void expectNothingRan(const Rendered& r) {
    EXPECT_TRUE(r.Console.empty()) << r.Console.front();
    // Every payload marks the root element; its texts stand in the page as text.
    const std::string root = between(r.Dom, "<html", ">");
    EXPECT_EQ(root, "<html lang=\"en\">") << "a script from the report ran";
    EXPECT_NE(r.Dom.find("<title>sitegauge report: "), std::string::npos);
    for (std::size_t at = r.Dom.find(" href=\""); at != std::string::npos;
         at = r.Dom.find(" href=\"", at + 1)) {
      const std::string_view value = std::string_view(r.Dom).substr(at + 7);
      EXPECT_TRUE(value.starts_with("http://") || value.starts_with("https://") ||
                  value.starts_with("#"))
          << r.Dom.substr(at, 80);
    }
    EXPECT_EQ(Count(r.Dom, "<script"), 2U) << "the data and the page's own script only";
  }

  // The page of a JSON report with `script` run after its own, at a window
  // `width` pixels wide; what the script wrote into a <pre id="result">. The
  // page's own policy would refuse the script, so this copy leaves the policy
  // out; everything else is the page as written.
  std::string runInPage(const std::string& json, int width, const std::string& script,
                        std::vector<std::string> args = {}) {
    args.push_back("-");
    const RunOutcome page = RunReport(args, json);
    EXPECT_EQ(page.ExitStatus, 0) << page.Stderr;
    std::string html = page.Stdout;
    const std::size_t policy = html.find("<meta http-equiv=\"Content-Security-Policy\"");
    if (policy == std::string::npos) {
      ADD_FAILURE() << "the page has no policy";
      return "";
    }
    html.erase(policy, html.find('>', policy) + 2 - policy);
    html.insert(html.rfind("</body>"),
                script +
                    "\n<script>function report(text) { var pre = document.createElement('pre');"
                    " pre.id = 'result'; pre.textContent = text; document.body.appendChild(pre); "
                    "}</script>\n");
    const std::string file = dir_.Write("run-" + std::to_string(renders_) + ".html", html);
    const Rendered r =
        render("file://" + file, {"--window-size=" + std::to_string(width) + ",900"});
    EXPECT_TRUE(r.Console.empty()) << r.Console.front();
    constexpr std::string_view kOpen = "<pre id=\"result\">", kClose = "</pre>";
    const std::string result = between(r.Dom, kOpen, kClose);
    EXPECT_FALSE(result.empty()) << "the script did not finish:\n" << r.Log;
    if (result.empty()) return "";
    return result.substr(kOpen.size(), result.size() - kOpen.size() - kClose.size());
  }

  // What axe-core finds on the page: "violations: 0" when nothing.
  std::string axeReport(const std::string& json, int width,
                        const std::vector<std::string>& args = {}) {
    if (access(SITEGAUGE_AXE, R_OK) != 0) {
      ADD_FAILURE() << "no axe-core at " SITEGAUGE_AXE "; scripts/setup.sh --test installs it";
      return "";
    }
    return runInPage(json, width,
                     "<script src=\"file://" SITEGAUGE_AXE
                     "\"></script>\n<script>axe.run(document).then(function (r) {"
                     "  var out = 'violations: ' + r.violations.length;"
                     "  r.violations.forEach(function (v) {"
                     "    out += '\\n' + v.id + ' (' + v.impact + '): ' + v.help;"
                     "    v.nodes.forEach(function (n) { out += '\\n  ' + n.target.join(' ') + ' ' "
                     "+ n.failureSummary.replace(/\\n/g, ' '); });"
                     "  });"
                     "  report(out);"
                     "});</script>",
                     args);
  }

  std::string chromium_;
  ScratchDir dir_;
  int renders_ = 0;
};

class SampleBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto err = server_.Start(SITEGAUGE_SAMPLE_SITE);
    ASSERT_FALSE(err) << err->Message;
    const RunOutcome audit = AuditAsJson(server_.Origin() + "/");
    ASSERT_EQ(audit.ExitStatus, 0) << audit.Stderr;
    json_ = audit.Stdout;
    // The page needs nothing from the site once written.
    server_.Stop();
  }

  sample::SampleServer server_;
  std::string json_;
};

TEST_F(SampleBrowserTest, ShowsTheFiguresTheBrokenLinksAndTheirPages) {
  const Rendered r = renderReport(json_);
  EXPECT_TRUE(r.Console.empty()) << r.Console.front();
  for (const char* figure :
       {"<b>41</b><span>Crawled URLs</span>", "<b>41</b><span>Sitemap URLs</span>",
        "<b>46</b><span>Links checked</span>", "<b>3</b><span>Broken links</span>",
        "<b>0</b><span>Crawl errors</span>", "<b>1</b><span>Missing in sitemap</span>",
        "<b>1</b><span>In sitemap not crawled</span>"}) {
    EXPECT_NE(r.Dom.find(figure), std::string::npos) << figure;
  }
  const std::string& o = server_.Origin();
  const std::string broken = between(r.Dom, "<table data-list=\"broken\">", "</table>");
  // One group row (all three are 404s) and a row per link, each naming the
  // page that carries it.
  EXPECT_EQ(Count(broken, "<tr class=\"group\">"), 1U) << broken;
  EXPECT_NE(broken.find(">404 Not Found \xC2\xB7 3</th>"), std::string::npos) << broken;
  EXPECT_EQ(Count(broken, "<tr>"), 4U) << broken;  // the header row and three links
  const std::pair<std::string, std::string> links[] = {
      {"/docs/guides/webhooks", "/docs/guides/alerting"},
      {"/downloads/march-incident-timeline.pdf", "/blog/2023/postmortem-march-outage"},
      {"/press/lanternfish-press-kit.zip", "/about/press"},
  };
  for (const auto& [link, page] : links) {
    const std::size_t at = broken.find("href=\"" + o + link + "\"");
    ASSERT_NE(at, std::string::npos) << link << " in\n" << broken;
    const std::string row = broken.substr(at, broken.find("</tr>", at) - at);
    EXPECT_NE(row.find("href=\"" + o + page + "\""), std::string::npos) << link << " in\n"
                                                                        << broken;
  }
  const std::string missing = between(r.Dom, "<table data-list=\"missing\">", "</table>");
  // The site's own URLs read as paths and link in full.
  EXPECT_NE(missing.find("href=\"" + o +
                         "/careers/support-engineer\" rel=\"noreferrer "
                         "noopener\">/careers/support-engineer</a>"),
            std::string::npos)
      << missing;
}

TEST_F(SampleBrowserTest, AFilterInTheAddressApplies) {
  const Rendered r = renderReport(json_, "#filter=Webhooks");
  EXPECT_TRUE(r.Console.empty()) << r.Console.front();
  const std::string broken = between(r.Dom, "<section class=\"list\" id=\"broken\">", "</section>");
  EXPECT_NE(broken.find("<span class=\"count\">1 of 3</span>"), std::string::npos) << broken;
  EXPECT_NE(broken.find(server_.Origin() + "/docs/guides/webhooks"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("press-kit"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("march-incident"), std::string::npos) << broken;
  const std::string missing =
      between(r.Dom, "<section class=\"list\" id=\"missing\">", "</section>");
  EXPECT_NE(missing.find("<span class=\"count\">0 of 1</span>"), std::string::npos) << missing;
  EXPECT_NE(missing.find("Nothing here matches the filter."), std::string::npos) << missing;

  // The filter searches the pages that carry a link too, and takes escapes.
  const Rendered bySource = renderReport(json_, "#filter=about%2Fpress");
  const std::string rows = between(bySource.Dom, "<table data-list=\"broken\">", "</table>");
  EXPECT_NE(rows.find("lanternfish-press-kit.zip"), std::string::npos) << rows;
  EXPECT_EQ(Count(rows, "<td><span class=\"code"), 1U) << rows;
}

TEST_F(BrowserTest, ShowsPagesWrittenTwoWaysApartAndEveryKindOfList) {
  sitegauge::viewer::testing::Report r = sitegauge::viewer::testing::SmallSite();
  r.Crawled.push_back("https://site/docs");
  r.Sitemap.push_back("https://site/docs/");
  const Rendered page = renderReport(r.Json());
  EXPECT_TRUE(page.Console.empty()) << page.Console.front();
  const std::string pairs = between(page.Dom, "<table data-list=\"two-ways\">", "</table>");
  EXPECT_NE(pairs.find(">https://site/docs</a>"), std::string::npos) << pairs;
  EXPECT_NE(pairs.find(">https://site/docs/</a>"), std::string::npos) << pairs;
  EXPECT_NE(pairs.find(">trailing slash</td>"), std::string::npos) << pairs;
  // Set apart: not among the real differences, whose counts leave them out.
  const std::string missing =
      between(page.Dom, "<section class=\"list\" id=\"missing\">", "</section>");
  EXPECT_EQ(missing.find("https://site/docs<"), std::string::npos) << missing;
  EXPECT_NE(missing.find("<span class=\"count\">1</span>"), std::string::npos) << missing;
  EXPECT_NE(page.Dom.find("<b>1</b><span>Missing in sitemap</span><small>of 2: 1 written two "
                          "ways</small>"),
            std::string::npos);
  // Broken links in three groups, with chips to pick one; a link that got no
  // response shows its cause in a few words.
  const std::string broken =
      between(page.Dom, "<section class=\"list\" id=\"broken\">", "</section>");
  EXPECT_EQ(Count(broken, "<tr class=\"group\">"), 3U) << broken;
  EXPECT_NE(broken.find(">No response \xC2\xB7 2</button>"), std::string::npos) << broken;
  EXPECT_NE(broken.find("<span class=\"code s0\">No response</span><span class=\"klass broken\">"
                        "Broken \xC2\xB7 other site</span></td><td data-label=\"URL\"><a "
                        "class=\"url\" href=\"https://other.example/x\" rel=\"noreferrer "
                        "noopener\">https://other.example/x</a><span class=\"err\">connection "
                        "refused</span>"),
            std::string::npos)
      << broken;
  const std::string errors = between(page.Dom, "<table data-list=\"crawl-errors\">", "</table>");
  EXPECT_NE(errors.find(">/down</a></td><td data-label=\"Error\">EOF</td>"), std::string::npos)
      << errors;
}

// Texts that try to leave their place in the page. Each would mark the
// document if it ran.
const std::vector<std::string>& payloads() {
  static const std::vector<std::string> kPayloads = {
      "</script><script>document.documentElement.setAttribute('data-pwned','1')</script>",
      "<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','2')\">",
      "\"><svg onload=\"document.documentElement.setAttribute('data-pwned','3')\">",
      "'><iframe "
      "srcdoc='<script>parent.document.documentElement.setAttribute(`data-pwned`,4)</script>'>",
      "<!--<script>document.documentElement.setAttribute('data-pwned','5')</script>-->",
      "--><script>document.documentElement.setAttribute('data-pwned','6')</script>",
      "</title></head><body onload=\"document.documentElement.setAttribute('data-pwned','7')\">",
  };
  return kPayloads;
}

TEST_F(BrowserTest, AHostileReportRunsNoScriptOfItsOwn) {
  const std::string js = "javascript:document.documentElement.setAttribute('data-pwned','js')";
  std::vector<std::string> urls = {
      js, "JavaScript:document.documentElement.setAttribute('data-pwned','JS')",
      "data:text/html,<script>parent.document.documentElement.setAttribute("
      "'data-pwned','data')</script>"};
  for (const std::string& p : payloads()) urls.push_back("https://h/" + p);
  sitegauge::viewer::testing::Report r;
  r.Target = "https://h/" + payloads()[6];
  r.Crawled = {urls[0], urls[3], urls[4]};
  r.Sitemap = {urls[1], urls[5], urls[6]};
  r.CrawlErrors = {{urls[3], payloads()[1]}, {urls[0], payloads()[4]}};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    r.Statuses.push_back({.Url = urls[i],
                          .Code = i % 2 == 0 ? 0 : 404,
                          .Err = i % 2 == 0 ? payloads()[i % payloads().size()] : ""});
  }
  r.Outlinks = {{urls[0], urls}, {urls[5], {urls[2], urls[7]}}};
  for (const char* fragment : {"", "#filter=script"}) {
    const Rendered page = renderReport(r.Json(), fragment);
    expectNothingRan(page);
    // The texts are there, as text.
    EXPECT_NE(page.Dom.find("&lt;/script&gt;&lt;script&gt;document.documentElement"),
              std::string::npos);
  }
}

// A site whose pages, redirects and sitemap carry the payloads, audited by
// the tool itself: whatever reaches its report reaches the page as text.
TEST_F(BrowserTest, AHostileSitesReportRunsNoScriptOfTheSite) {
  sitegauge::testing::TestServer site;
  std::string links;
  for (const std::string& p : payloads()) {
    std::string escaped;
    for (const char c : p) {
      if (c == '<')
        escaped += "&lt;";
      else if (c == '>')
        escaped += "&gt;";
      else if (c == '"')
        escaped += "&quot;";
      else if (c == '&')
        escaped += "&amp;";
      else
        escaped += c;
    }
    links += "<a href=\"/" + escaped + "\">x</a>\n";
  }
  links +=
      "<a href=\"javascript:document.documentElement.setAttribute('data-pwned','js')\">js</a>\n"
      "<a href=\"/redirect\">redirect</a>\n";
  site.Routes().Get("/", [links](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><title>hostile</title>" + links, "text/html");
  });
  site.Routes().Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://[" + payloads()[0] + "]/");
  });
  site.Routes().Get("/sitemap.xml", [&site](const httplib::Request&, httplib::Response& res) {
    std::string xml =
        "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const std::string& p : payloads()) {
      std::string escaped;
      for (const char c : p)
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
      xml += "<url><loc>" + site.Url("/") + escaped + "</loc></url>";
    }
    xml +=
        "<url><loc>javascript:document.documentElement.setAttribute('data-pwned','sitemap')</loc></"
        "url>";
    res.set_content(xml + "</urlset>", "application/xml");
  });
  site.Start();
  const RunOutcome audit = AuditAsJson(site.Url("/"));
  ASSERT_EQ(audit.ExitStatus, 0) << audit.Stderr;
  // The sitemap's entries are taken as written: the payloads are in the report.
  EXPECT_NE(audit.Stdout.find("\\u003c/script\\u003e\\u003cscript\\u003e"), std::string::npos)
      << audit.Stdout;
  const Rendered page = renderReport(audit.Stdout);
  expectNothingRan(page);
  EXPECT_NE(page.Dom.find("javascript:document.documentElement"), std::string::npos)
      << "shown as text";
}

// Every kind of list, a hostile URL, a page written two ways and an error
// page, at a desktop's and at a phone's width: axe-core finds nothing, WCAG
// AA contrast included.
TEST_F(BrowserTest, AxeFindsNoViolationsWideOrNarrow) {
  sitegauge::viewer::testing::Report r = sitegauge::viewer::testing::SmallSite();
  r.Crawled.push_back("https://site/docs");
  r.Sitemap.push_back("https://site/docs/");
  r.Crawled.push_back("https://site/error-page");
  r.Statuses.push_back({.Url = "https://site/error-page", .Code = 410, .Err = ""});
  r.Statuses.push_back({.Url = "https://site/x|y`z<b>\"q\",r", .Code = 429, .Err = ""});
  r.Statuses.push_back({.Url = "https://other.example/slow",
                        .Code = 0,
                        .Err = "Get \"https://other.example/slow\": dial tcp: i/o timeout"});
  for (int i = 0; i < 5; ++i) {
    r.Outlinks["https://site/p" + std::to_string(i)] = {
        "https://site/gone", "https://site/x|y`z<b>\"q\",r", "https://other.example/slow"};
  }
  for (const int width : {1280, 390}) {
    const std::string result = axeReport(r.Json(), width);
    EXPECT_EQ(result, "violations: 0") << width << " px:\n" << result;
  }
  // The triage's own parts: the network notice, the template's row, chips
  // of three facets; with a baseline, its paragraph, a fourth facet and the
  // marks of the new.
  Report old = OwnerSite();
  std::erase_if(old.Statuses, [](const Status& s) { return s.Url == "https://site/a1"; });  // new
  const std::string baseline = dir_.Write("old.json", old.Json());
  for (const int width : {1280, 390}) {
    const std::string result = axeReport(OwnerSite().Json(), width);
    EXPECT_EQ(result, "violations: 0") << "the triage at " << width << " px:\n" << result;
    const std::string since = axeReport(OwnerSite().Json(), width, {"--baseline", baseline});
    EXPECT_EQ(since, "violations: 0") << "with a baseline at " << width << " px:\n" << since;
  }
}

// The owner's own work first: the network named at the top, the pages with
// this site's broken links leading, and the footer link of every page as one
// row of the view by page.
TEST_F(BrowserTest, TheTriageLeadsWithThisSiteAndTheTemplateIsOneRow) {
  const Rendered page = renderReport(OwnerSite().Json());
  EXPECT_TRUE(page.Console.empty()) << page.Console.front();
  const std::size_t warning = page.Dom.find(
      "<p class=\"notice warn\" id=\"network\">Network: none of the 4 other hosts linked to "
      "answered at all (3 of them: no such host);");
  EXPECT_NE(warning, std::string::npos) << page.Dom;
  EXPECT_LT(warning, page.Dom.find("<section class=\"figures\"")) << "at the top";

  const std::string top = between(page.Dom, "<ol id=\"top-pages\">", "</ol>");
  EXPECT_EQ(top,
            "<ol id=\"top-pages\"><li><a class=\"url\" href=\"https://site/a\" "
            "rel=\"noreferrer noopener\">/a</a><span class=\"n\">3</span></li><li><a "
            "class=\"url\" href=\"https://site/b\" rel=\"noreferrer noopener\">/b</a><span "
            "class=\"n\">1</span></li></ol>");
  // The class table's figures lead to the list of links.
  EXPECT_NE(page.Dom.find("<td class=\"bad\"><a href=\"#broken\" data-class=\"broken\" "
                          "data-site=\"1\">5</a></td>"),
            std::string::npos);
  EXPECT_NE(page.Dom.find("<a href=\"#broken\" data-class=\"unverified\" data-site=\"0\">4</a>"),
            std::string::npos);

  const std::string byPage = between(page.Dom, "<table data-list=\"by-page\">", "</table>");
  EXPECT_EQ(Count(byPage, "footer-gone"), 2U) << "its link, once: " << byPage;
  const std::size_t first = byPage.find("<tbody><tr>");
  ASSERT_NE(first, std::string::npos) << byPage;
  const std::string row = byPage.substr(first, byPage.find("</tr>", first) - first);
  EXPECT_NE(row.find("<b>On every page (template)</b>"), std::string::npos) << row;
  EXPECT_NE(row.find(">/footer-gone</a><span class=\"n\">on 6 pages</span>"), std::string::npos)
      << row;
  // Then /a, /b, and the pages with only other sites' links.
  EXPECT_LT(byPage.find(">/a</a>"), byPage.find(">/b</a>"));
  EXPECT_LT(byPage.find(">/b</a>"), byPage.find(">/c</a>"));
}

// The figures of the class table pick the class and site chips; every chip
// counts what the filter leaves; "/" goes to the filter.
TEST_F(BrowserTest, ChipsPickClassAndSiteAndCountWhatTheFilterLeaves) {
  const std::string result = runInPage(
      OwnerSite().Json(), 1280,
      "<script>window.addEventListener('load', function () {"
      "  var out = [];"
      "  function state() {"
      "    var chips = document.querySelectorAll('#broken .groups button');"
      "    var line = Array.prototype.map.call(chips, function (b) {"
      "      return (b.getAttribute('aria-pressed') === 'true' ? '*' : '') + b.textContent;"
      "    }).join(', ');"
      "    out.push(line + ' | ' + document.querySelector('#broken .count').textContent);"
      "  }"
      "  state();"
      "  document.querySelector('a[data-class=\"broken\"][data-site=\"1\"]').click();"
      "  state();"
      "  window.addEventListener('hashchange', function () {"
      "    if (location.hash !== '#filter=a1') return;"
      "    state();"
      "    document.body.dispatchEvent(new KeyboardEvent('keydown', "
      "      { key: '/', bubbles: true, cancelable: true }));"
      "    out.push('focus: ' + document.activeElement.id);"
      "    report(out.join('\\n'));"
      "  });"
      "  setTimeout(function () { location.hash = '#filter=a1'; }, 0);"
      "});</script>");
  EXPECT_EQ(
      result,
      "*All \xC2\xB7 9, 404 Not Found \xC2\xB7 3, 410 Gone \xC2\xB7 1, 500 Internal Server Error "
      "\xC2\xB7 1, No response \xC2\xB7 4, *All \xC2\xB7 9, Broken \xC2\xB7 5, Unverified \xC2\xB7 "
      "4, "
      "*All \xC2\xB7 9, This site \xC2\xB7 5, Other sites \xC2\xB7 4 | 9\n"
      "*All \xC2\xB7 5, 404 Not Found \xC2\xB7 3, 410 Gone \xC2\xB7 1, 500 Internal Server Error "
      "\xC2\xB7 1, No response \xC2\xB7 0, All \xC2\xB7 5, *Broken \xC2\xB7 5, Unverified \xC2\xB7 "
      "0, "
      "All \xC2\xB7 5, *This site \xC2\xB7 5, Other sites \xC2\xB7 0 | 5 of 9\n"
      "*All \xC2\xB7 1, 404 Not Found \xC2\xB7 1, 410 Gone \xC2\xB7 0, 500 Internal Server Error "
      "\xC2\xB7 0, No response \xC2\xB7 0, All \xC2\xB7 1, *Broken \xC2\xB7 1, Unverified \xC2\xB7 "
      "0, "
      "All \xC2\xB7 1, *This site \xC2\xB7 1, Other sites \xC2\xB7 0 | 1 of 9\n"
      "focus: filter");
}

// With a baseline the page says what changed, marks the new links, and its
// link to them shows only those.
TEST_F(BrowserTest, WithABaselineMarksTheNewAndShowsOnlyThem) {
  Report old = OwnerSite();
  for (Status& s : old.Statuses) {
    if (s.Url == "https://site/a1" || s.Url == "https://h2.example/")
      s = {.Url = s.Url, .Code = 200, .Err = ""};
  }
  const std::string baseline = dir_.Write("old.json", old.Json());
  const std::string result =
      runInPage(OwnerSite().Json(), 390,
                "<script>window.addEventListener('load', function () {"
                "  var out = [document.getElementById('changes').textContent];"
                "  function marked() {"
                "    return Array.prototype.map.call(document.querySelectorAll("
                "      '#broken tbody tr:not(.group)'), function (tr) {"
                "      return (tr.querySelector('.new') ? 'new ' : '') + "
                "tr.querySelector('.url').textContent;"
                "    }).join(', ') + ' | ' + document.querySelector('#broken .count').textContent;"
                "  }"
                "  out.push(marked());"
                "  document.querySelector('a[data-new]').click();"
                "  out.push(marked());"
                "  out.push(document.querySelectorAll('#by-page .new').length + ' marked by page');"
                "  report(out.join('\\n'));"
                "});</script>",
                {"--baseline", baseline});
  EXPECT_EQ(result,
            "Since the baseline: 2 new broken links, 0 fixed; 0 new pages, 0 gone; 0 new sitemap "
            "differences. The lists mark what is new.\n"
            "new /a1, /b1, /footer-gone, /a2, /oops, https://h1.example/, new https://h2.example/, "
            "https://h3.example/, https://h4.example/slow | 9\n"
            "new /a1, new https://h2.example/ | 2 of 9\n"
            "2 marked by page");
}

// Before printing, every folded list of pages opens with its pages drawn.
TEST_F(BrowserTest, APrintoutOpensTheFoldedLists) {
  sitegauge::viewer::testing::Report r = sitegauge::viewer::testing::SmallSite();
  for (int i = 0; i < 6; ++i)
    r.Outlinks["https://site/p" + std::to_string(i)] = {"https://site/gone"};
  const std::string result = runInPage(
      r.Json(), 1280,
      "<script>window.addEventListener('load', function () {"
      "  var before = document.querySelectorAll('details[open]').length;"
      "  window.dispatchEvent(new Event('beforeprint'));"
      "  var all = document.querySelectorAll('details');"
      "  var open = document.querySelectorAll('details[open]');"
      "  var pages = document.querySelectorAll('details[open] li').length;"
      "  report(before + ' open of ' + all.length + ', then ' + open.length + ' with ' + pages + "
      "' pages');"
      "});</script>");
  // /gone is on eight pages: three shown, five folded.
  EXPECT_EQ(result, "0 open of 1, then 1 with 5 pages");
}

TEST_F(SampleBrowserTest, AxeFindsNoViolationsOnTheSamplesPage) {
  for (const int width : {1280, 390}) {
    const std::string result = axeReport(json_, width);
    EXPECT_EQ(result, "violations: 0") << width << " px:\n" << result;
  }
}

}  // namespace
}  // namespace sitegauge::viewer::testing
