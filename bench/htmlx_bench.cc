// ExtractAnchors over a generated corpus of realistic pages, beside libxml2's
// HTML parser driven by SAX callbacks (collecting a/href) over the same corpus
// in the same run, and ExtractLinks (encoding sniffing, base element) over the
// same pages as declared UTF-8, undeclared, and in two legacy encodings.
// Prints MB/s for each and the ratios to ExtractAnchors.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "htmlx/htmlx.h"

#ifdef SITEGAUGE_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

// Builds pages the way sites write them: a head with meta tags, styles and
// scripts (including markup inside script strings), a navigation bar, long
// paragraphs with inline markup and references, images, lists, a comment, a
// noscript block and a footer; 20 to 40 anchors and about 10 to 30 KB each.
class PageGenerator {
 public:
  // The seed fixes the whole sequence of draws, so one build makes the same pages on each run. The
  // standard leaves the algorithm of std::uniform_int_distribution to the library, so another
  // standard library may turn the same seed into other pages, and figures from the two are not
  // over the same corpus.
  explicit PageGenerator(std::uint32_t seed) : rng_(seed) {}

  // Draws from the shared rng_, so a page depends on the calls made before it as well as on its
  // index. Adding, removing or moving a draw changes the rest of this page and the pages after it,
  // and figures taken before and after such an edit are no longer comparable.
  std::string Page(int index) {
    std::string p;
    p += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
         "charset=\"utf-8\">\n";
    p += "<title>" + Words(6) + " &mdash; Example Site</title>\n";
    p += "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n";
    p += "<meta name=\"description\" content=\"" + Words(20) + "\">\n";
    p += "<link rel=\"stylesheet\" href=\"/static/css/site.css?v=" + Num(9999) + "\">\n";
    p += "<link rel=\"icon\" href=\"/favicon.ico\">\n";
    p += "<style>\n";
    // Between is called in the initialiser, so the count is drawn once and then counted down. In
    // the condition it would be drawn again on each pass.
    for (int i = Between(15, 40); i > 0; --i) {
      p += ".c" + Num(500) + " > a:hover, #id" + Num(99) + " { color: #3a6; margin: 0 " + Num(20) +
           "px; font: 14px/1.4 sans-serif; }\n";
    }
    p += "</style>\n";
    p += "<script async "
         "src=\"https://cdn.example.net/js/analytics.js\"></script>\n";
    p += "<script>\nwindow.dataLayer = window.dataLayer || [];\n";
    for (int i = Between(10, 30); i > 0; --i) {
      // The anchor here sits inside a script string, and a < b and a <= b put bare less-than signs
      // there too. An extractor that does not treat script content as raw text would report /x as
      // a link and raise its anchor count.
      p += "function f" + Num(999) +
           "(a, b) { if (a < b && b > 0) { el.innerHTML = '<a href=\"/x\">' + "
           "a + '</a>'; } return a <= b; }\n";
    }
    p += "</script>\n</head>\n<body class=\"page page-" + Num(50) + "\">\n";
    p += "<header><nav class=\"main-nav\"><ul>\n";
    // The exact number of real anchors on the page: 8 in the navigation bar, some in the
    // paragraphs and the rest in the footer.
    const int anchors = Between(20, 40);
    const int navAnchors = 8;
    for (int i = 0; i < navAnchors; ++i) {
      p += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"" + Href() + "\">" + Words(2) +
           "</a></li>\n";
    }
    p += "</ul></nav></header>\n<main id=\"content\">\n";
    p += "<h1>" + Words(7) + "</h1>\n";
    // Anchors the paragraphs may use, once the navigation bar's 8 and the 4 held back for the
    // footer are taken off. With 20 to 40 anchors this starts between 8 and 28, so it is never
    // negative here.
    int remaining = anchors - navAnchors - 4;
    const int paragraphs = Between(8, 30);
    for (int i = 0; i < paragraphs; ++i) {
      p += "<p>";
      for (int s = Between(4, 9); s > 0; --s) {
        p += Words(Between(8, 18));
        // Values 4 to 7 fall to the default, so about half of the sentences get no inline markup
        // or reference.
        switch (Between(0, 7)) {
          case 0:
            p += " <b>" + Words(2) + "</b>";
            break;
          case 1:
            p += " <em>" + Words(3) + "</em> &amp; more";
            break;
          case 2:
            p += " <code>x &lt; y</code>";
            break;
          case 3:
            p += " &#8220;" + Words(2) + "&#8221;";
            break;
          default:
            break;
        }
        // The chance grows with the anchor count and shrinks with the number of paragraphs, which
        // spreads links over long pages. With 20 anchors and 30 paragraphs, 20 of the 121 possible
        // draws add a link; with 40 anchors and 8 paragraphs, each of the 33 draws does, until
        // remaining reaches 0.
        if (remaining > 0 && Between(0, paragraphs * 4) < anchors) {
          p += " <a href=\"" + Href() + "\" title=\"" + Words(3) + "\">" + Words(3) + "</a>";
          --remaining;
        }
        p += ". ";
      }
      p += "</p>\n";
      // True for paragraphs 3, 9, 15 and so on, and the list below comes after 5, 14 and 23. Since
      // a page has at least 8 paragraphs, it has at least one image and one list.
      if (i % 6 == 3) {
        p += "<img src=\"/static/img/photo-" + Num(999) + ".jpg\" alt=\"" + Words(4) +
             "\" width=\"640\" height=\"480\" loading=\"lazy\">\n";
      }
      if (i % 9 == 5) {
        p += "<ul>\n";
        for (int k = 0; k < 5; ++k) p += "<li>" + Words(6) + "</li>\n";
        p += "</ul>\n";
      }
    }
    p += "</main>\n<!-- footer navigation, rendered by the template engine "
         "-->\n";
    // The one place where index enters the page; the other differences between pages come from the
    // generator's draws.
    p += "<noscript><img src=\"/pixel.gif?page=" + std::to_string(index) +
         "\" alt=\"\"></noscript>\n";
    p += "<footer>\n";
    // Writes the 4 anchors held back plus those the paragraphs left over, which makes the total
    // exact. With 20 anchors, remaining starts at 8; if the paragraphs use 5, it is 3 here and the
    // loop writes 7, so 8 + 5 + 7 = 20.
    for (; remaining + 4 > 0; --remaining) {
      p += "<a href=\"" + Href() + "\" rel=\"nofollow\">" + Words(2) + "</a> |\n";
    }
    p += "<p>&copy; 2024 Example &middot; All rights "
         "reserved</p>\n</footer>\n</body>\n</html>\n";
    return p;
  }

 private:
  // Both bounds are included, so hi must be the last value wanted and lo must not be greater than
  // hi.
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string Num(int hi) { return std::to_string(Between(0, hi)); }

  std::string Words(int n) {
    static constexpr std::string_view kWords[] = {
        "the",     "site",   "crawler", "reads",   "every",  "page",     "and",
        "records", "links",  "between", "them",    "while",  "checking", "status",
        "of",      "each",   "address", "found",   "in",     "sitemap",  "report",
        "server",  "answer", "quickly", "request", "header", "content",  "document"};
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      // The last index is the array size less one because Between includes its upper bound.
      s += kWords[Between(0, static_cast<int>(std::size(kWords)) - 1)];
    }
    return s;
  }

  // Mixes the forms of address an extractor has to handle. Cases 0 to 3 come up about once in ten
  // each: an absolute URL with a character reference in its query, a bare fragment, a path
  // relative to the parent, and one with spaces around it. The other six draws in ten give a plain
  // path from the root.
  std::string Href() {
    switch (Between(0, 9)) {
      case 0:
        return "https://other.example.org/path/" + Num(999) + "?a=1&amp;b=" + Num(9);
      case 1:
        return "#section-" + Num(20);
      case 2:
        return "../up/" + Num(99) + "/";
      case 3:
        return " /spaced/" + Num(99) + " ";
      default:
        return "/docs/section-" + Num(30) + "/page-" + Num(999) + ".html";
    }
  }

  std::mt19937 rng_;
};

struct Corpus {
  std::vector<std::string> pages;
  std::size_t bytes = 0;
  // Starts at the largest value so that the first page's size replaces it.
  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
};

// Builds the 300 pages on the first call and returns the same object afterwards, so the benchmarks
// that use it directly read identical bytes. Callers get a const reference; redeclared copies the
// pages before it edits them.
const Corpus& theCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    PageGenerator gen(20240501);
    for (int i = 0; i < 300; ++i) {
      c.pages.push_back(gen.Page(i));
      const std::size_t size = c.pages.back().size();
      c.bytes += size;
      c.smallest = std::min(c.smallest, size);
      c.largest = std::max(c.largest, size);
    }
    return c;
  }();
  return corpus;
}

void bM_ExtractAnchors(benchmark::State& state) {
  const Corpus& corpus = theCorpus();
  std::size_t anchors = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the anchors in one pass over the corpus and not a
    // sum that grows with the iteration count. The counters of two benchmarks can then be compared
    // to see whether they found the same number of links.
    anchors = 0;
    for (const std::string& page : corpus.pages) {
      auto hrefs = sitegauge::htmlx::ExtractAnchors(page);
      anchors += hrefs.size();
      // Keeps the compiler from dropping the extraction because its result is not otherwise used.
      benchmark::DoNotOptimize(hrefs);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  state.counters["anchors"] = static_cast<double>(anchors);
}
BENCHMARK(bM_ExtractAnchors);

// The corpus with its <meta charset="utf-8"> replaced by the given
// declaration (empty: none).
std::vector<std::string> redeclared(std::string_view meta) {
  // A full copy, since the shared corpus must stay as it is for the other benchmarks. The
  // generator writes only ASCII, so the text reads the same under each of the declared encodings
  // and just the declaration differs.
  std::vector<std::string> pages = theCorpus().pages;
  constexpr std::string_view kUtf8Meta = "<meta charset=\"utf-8\">\n";
  for (std::string& page : pages) {
    const std::size_t at = page.find(kUtf8Meta);
    // Only the first match is replaced, which is the one in the head. An empty meta removes the
    // line, newline included.
    if (at != std::string::npos) page.replace(at, kUtf8Meta.size(), meta);
  }
  return pages;
}

// The shared body of the ExtractLinks benchmarks; they differ in the pages and the content type
// they pass. The byte count is taken from the pages given, because a replaced declaration changes
// their length, and before the loop, so that it is not timed.
void extractLinksOver(benchmark::State& state, const std::vector<std::string>& pages,
                      std::string_view contentType) {
  std::size_t bytes = 0;
  for (const std::string& page : pages) bytes += page.size();
  std::size_t anchors = 0;
  for (auto _ : state) {
    anchors = 0;
    for (const std::string& page : pages) {
      auto links = sitegauge::htmlx::ExtractLinks(page, "https://site.example/docs/", contentType);
      anchors += links.Hrefs.size();
      benchmark::DoNotOptimize(links);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["anchors"] = static_cast<double>(anchors);
}

void bM_ExtractLinksUtf8Header(benchmark::State& state) {
  extractLinksOver(state, theCorpus().pages, "text/html; charset=utf-8");
}
BENCHMARK(bM_ExtractLinksUtf8Header);

// The content type names no charset here, so the encoding has to be found from the page's own meta
// tag.
void bM_ExtractLinksUtf8Meta(benchmark::State& state) {
  extractLinksOver(state, theCorpus().pages, "text/html");
}
BENCHMARK(bM_ExtractLinksUtf8Meta);

void bM_ExtractLinksUndeclared(benchmark::State& state) {
  // Static because the library may call a benchmark function several times while it settles on an
  // iteration count; the pages are then copied and edited only once.
  static const std::vector<std::string> pages = redeclared("");
  extractLinksOver(state, pages, "text/html");
}
BENCHMARK(bM_ExtractLinksUndeclared);

void bM_ExtractLinksLatin1(benchmark::State& state) {
  static const std::vector<std::string> pages = redeclared("<meta charset=\"iso-8859-1\">\n");
  extractLinksOver(state, pages, "text/html");
}
BENCHMARK(bM_ExtractLinksLatin1);

void bM_ExtractLinksKoi8r(benchmark::State& state) {
  static const std::vector<std::string> pages = redeclared("<meta charset=\"koi8-r\">\n");
  extractLinksOver(state, pages, "text/html");
}
BENCHMARK(bM_ExtractLinksKoi8r);

#ifdef SITEGAUGE_HAVE_LIBXML2
// Called by libxml2 for a start tag. The attributes come as name and value pointers in turn, ended
// by a null name, and the array itself is null when the tag has none. The user pointer is the
// vector handed over when the parser context was created.
void onStartElement(void* user, const xmlChar* name, const xmlChar** atts) {
  auto* hrefs = static_cast<std::vector<std::string>*>(user);
  if (atts == nullptr || std::string_view(reinterpret_cast<const char*>(name)) != "a") return;
  for (; atts[0] != nullptr; atts += 2) {
    // An attribute written without a value has a null value pointer, which must not reach the
    // string functions below.
    if (std::string_view(reinterpret_cast<const char*>(atts[0])) != "href" || atts[1] == nullptr)
      continue;
    const std::string_view href = sitegauge::TrimSpace(reinterpret_cast<const char*>(atts[1]));
    // Makes a std::string of its own from the trimmed text, so the result does not depend on the
    // parser's buffers after the callback returns.
    if (!href.empty()) hrefs->emplace_back(href);
  }
}

void silent(void*, const char*, ...) {}

void bM_Libxml2Sax(benchmark::State& state) {
  const Corpus& corpus = theCorpus();
  // Value-initialised, so the callbacks not set below are null and no document tree is built; the
  // run measures parsing and the href callback.
  htmlSAXHandler sax{};
  sax.startElement = onStartElement;
  sax.warning = silent;
  sax.error = silent;
  std::size_t anchors = 0;
  for (auto _ : state) {
    anchors = 0;
    for (const std::string& page : corpus.pages) {
      // Declared before the context that holds its address, and it must outlive the parsing. A
      // fresh vector and context for each page match ExtractAnchors, which is also called page by
      // page.
      std::vector<std::string> hrefs;
      htmlParserCtxtPtr ctxt =
          htmlCreatePushParserCtxt(&sax, &hrefs, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
      htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
      // The page goes in as a single chunk, and the final 1 tells the parser that the input ends
      // there.
      htmlParseChunk(ctxt, page.data(), static_cast<int>(page.size()), 1);
      htmlFreeParserCtxt(ctxt);
      anchors += hrefs.size();
      benchmark::DoNotOptimize(hrefs);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  state.counters["anchors"] = static_cast<double>(anchors);
}
BENCHMARK(bM_Libxml2Sax);
#endif

// Keeps each benchmark's rate so that the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that captured figures stay plain text.
  RateReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class prints the usual table; without this call the console would show no results.
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Aggregates such as mean and median, reported when repetitions are asked for, are left out,
      // as are runs that set no byte count. When a name is repeated, the last run's rate replaces
      // the earlier one.
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_[run.benchmark_name()] = it->second.value;
      }
    }
  }
  const std::map<std::string, double>& Rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the corpus before the benchmarks run, so that its cost does not fall into the first of
  // them.
  const Corpus& corpus = theCorpus();
  std::printf("corpus: %zu pages, %.1f MB, %.1f KB per page (%.1f to %.1f KB)\n",
              corpus.pages.size(), corpus.bytes / 1e6,
              corpus.bytes / 1e3 / static_cast<double>(corpus.pages.size()), corpus.smallest / 1e3,
              corpus.largest / 1e3);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A reference into the reporter, which has to stay alive while the rates are read.
  const auto& rates = reporter.Rates();
  const auto ours = rates.find("BM_ExtractAnchors");
  const auto xml = rates.find("BM_Libxml2Sax");
  if (ours != rates.end()) std::printf("ExtractAnchors: %.1f MB/s\n", ours->second / 1e6);
  if (xml != rates.end()) std::printf("libxml2 HTML SAX: %.1f MB/s\n", xml->second / 1e6);
  if (ours != rates.end() && xml != rates.end() && xml->second > 0) {
    std::printf("ratio ExtractAnchors / libxml2: %.2f\n", ours->second / xml->second);
  }
  for (const auto& [name, rate] : rates) {
    if (!name.starts_with("BM_ExtractLinks") || ours == rates.end() || ours->second <= 0) continue;
    std::printf("%s: %.1f MB/s, ratio to ExtractAnchors: %.2f\n", name.c_str() + 3, rate / 1e6,
                rate / ours->second);
  }
  return 0;
}
