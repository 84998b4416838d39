/*
 * Writes an audit as JUnit XML, with each finding as a test case: failed if the caller's failure
 * rules count it, skipped if they do not, passed if it is a broken link since fixed. WriteJunit
 * first lists the suites, each a name, a size and a function that makes the k-th case. It runs
 * through them once for the totals, which stand in the opening tags, and again to write, with
 * writeCase putting out one case at a time. The suites' functions refer to WriteJunit's local
 * variables and to the view, so they are usable only during that call.
 */
#include "viewer/junit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/escape.h"

namespace sitegauge::viewer {
namespace {

// How many linking pages a case's message names before it ends in ", ...".
constexpr std::size_t kMessagePages = 3;

enum class Verdict { kFailed, kSkipped, kPassed };

// Name and Class are views, so what they point to must outlive the case; Message is put together
// for each case and therefore owned.
struct Case {
  std::string_view Name;   // the URL
  std::string_view Class;  // the test's class name
  Verdict Outcome;
  std::string Message;
  const BrokenLink* Link;  // whose pages the body lists, or null
  // The findings that Link belongs to. Link->Sources are indices into this object's Pages, so the
  // two must come from the same report.
  const Findings* Of;
};

void writeCase(Sink& sink, const Case& c) {
  // Used across the Drain() calls below, so it relies on Buffer() giving the same string each
  // time.
  std::string& out = sink.Buffer();
  out += "    <testcase classname=\"";
  AppendXmlAttribute(&out, c.Class);
  out += "\" name=\"";
  AppendXmlAttribute(&out, c.Name);
  out += "\"";
  if (c.Outcome == Verdict::kPassed) {
    out += "/>\n";
    sink.Drain();
    return;
  }
  out += ">\n      <";
  const char* tag = c.Outcome == Verdict::kFailed ? "failure" : "skipped";
  out += tag;
  if (c.Outcome == Verdict::kFailed) out += " type=\"" + std::string(c.Class) + "\"";
  out += " message=\"";
  AppendXmlAttribute(&out, c.Message);
  out += "\"";
  // Without pages to list there is no body, and the element closes itself.
  if (c.Link == nullptr || c.Link->Sources.empty()) {
    out += "/>\n    </testcase>\n";
    sink.Drain();
    return;
  }
  out += ">";
  if (!c.Link->Error.empty()) {
    AppendXmlText(&out, c.Link->Error);
    out += "\n";
  }
  out += "Linked from:\n";
  for (std::size_t k = 0; k < c.Link->Sources.size(); ++k) {
    AppendXmlText(&out, c.Of->Pages[c.Link->Sources[k]]);
    out += "\n";
    // Drains after pages 256, 512 and so on, so that a link found on very many pages does not pile
    // up its whole list in the buffer.
    if (k % 256 == 255) sink.Drain();
  }
  out += "</";
  out += tag;
  out += ">\n    </testcase>\n";
  sink.Drain();
}

std::string pagesPhrase(std::size_t n) {
  return n == 0   ? std::string("linked from no page")
         : n == 1 ? std::string("linked from 1 page")
                  : "linked from " + std::to_string(n) + " pages";
}

}  // namespace

void WriteJunit(const AuditView& view, Sink& sink) {
  const Audit& a = view;
  const Changes* changes = view.Changed;
  const FailOn& failing = view.Marks;
  // A suite's cases are made on demand, once to count them and once to write
  // them, so that none is held.
  struct Suite {
    std::string Name;
    std::size_t Size;
    // Takes k below Size. It runs twice for each k and must give the same outcome both times, or
    // the counts in the tags would not match the cases.
    std::function<Case(std::size_t)> At;
  };
  std::vector<Suite> suites;
  // f and t must describe the same report, as i indexes Broken in one and Class and OnSite in the
  // other. The case keeps pointers into f.
  const auto linkCase = [&failing](const Findings& f, const Triage& t, std::uint32_t i,
                                   bool fixed) {
    const BrokenLink& b = f.Broken[i];
    // A fixed link passes before the failure rules are asked.
    const Verdict v = fixed                                     ? Verdict::kPassed
                      : failing.Counts(t.Class[i], t.OnSite[i]) ? Verdict::kFailed
                                                                : Verdict::kSkipped;
    // For a link on five pages this grows to the status text, then ", linked from 5 pages: " with
    // the first three URLs, then ", ...".
    std::string message = StatusText(b) + ", " + pagesPhrase(b.Sources.size());
    // The first pages in the message too, which CI views show by itself.
    for (std::size_t k = 0; k < b.Sources.size() && k < kMessagePages; ++k) {
      message += k == 0 ? ": " : ", ";
      message += f.Pages[b.Sources[k]];
    }
    if (b.Sources.size() > kMessagePages) message += ", ...";
    // Tells the reader why the link does not fail the run: its class on this site, or else that it
    // points to another site.
    if (v == Verdict::kSkipped) {
      message += t.OnSite[i] ? " (not failing: " + std::string(TroubleKey(t.Class[i])) + ")"
                             : " (not failing: on another site)";
    }
    return Case{.Name = b.URL,
                .Class = TroubleKey(t.Class[i]),
                .Outcome = v,
                .Message = std::move(message),
                .Link = fixed ? nullptr : &b,
                .Of = &f};
  };
  // The links of `indices`, split into this site's and the others'.
  std::vector<std::uint32_t> here, other;
  // Call this once only: `here` and `other` are shared, and a second call would add its links to
  // the lists the first call's suites read from. They are declared outside because those suites
  // use them long after this returns.
  const auto linkSuites = [&](const std::vector<std::uint32_t>& indices, std::string_view what) {
    for (const std::uint32_t i : indices) (a.T.OnSite[i] ? here : other).push_back(i);
    for (const bool onSite : {true, false}) {
      const std::vector<std::uint32_t>& list = onSite ? here : other;
      suites.push_back({.Name = std::string(what) + (onSite ? " on this site" : " on other sites"),
                        .Size = list.size(),
                        .At = [&a, &linkCase, &list](std::size_t k) {
                          return linkCase(a.F, a.T, list[k], false);
                        }});
    }
  };
  // Both vectors are captured by reference and must outlive the suites. The cases run through one
  // list and then the other: with 2 missing and 3 not crawled, k = 2 is notCrawled[0].
  const auto sitemapSuite = [&](std::string name, const std::vector<std::string_view>& missing,
                                const std::vector<std::string_view>& notCrawled) {
    suites.push_back({.Name = std::move(name),
                      .Size = missing.size() + notCrawled.size(),
                      .At = [&](std::size_t k) {
                        const bool m = k < missing.size();
                        return Case{
                            .Name = m ? missing[k] : notCrawled[k - missing.size()],
                            .Class = "sitemap",
                            .Outcome = failing.Sitemap ? Verdict::kFailed : Verdict::kSkipped,
                            .Message = m ? "missing in sitemap" : "in sitemap, not crawled",
                            .Link = nullptr,
                            .Of = &a.F};
                      }});
  };
  std::vector<std::uint32_t> all;
  if (changes != nullptr) {
    linkSuites(changes->NewBroken, "New broken links");
    suites.push_back({.Name = "Fixed broken links",
                      .Size = changes->FixedBroken.size(),
                      .At = [&](std::size_t k) {
                        // These indices count in the old report, so they need its findings and
                        // triage; in the current one they would name other links.
                        return linkCase(*changes->Old, *changes->OldTriage, changes->FixedBroken[k],
                                        true);
                      }});
    sitemapSuite("New sitemap differences", changes->NewMissingInSitemap,
                 changes->NewInSitemapNotCrawled);
  } else {
    // Lists every index from 0 up, so that a report without a comparison takes the same path as
    // one with it.
    all.resize(a.F.Broken.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    linkSuites(all, "Broken links");
    sitemapSuite("Sitemap differences", a.T.MissingInSitemap, a.T.InSitemapNotCrawled);
  }

  // One case always, which passes: a CI system takes a file without any for
  // a failed run.
  const std::string auditName = "audit of " + a.F.Target + ": " + std::to_string(a.F.CheckedCount) +
                                (a.F.CheckedCount == 1 ? " link checked" : " links checked");
  // Put in front before the tallies are sized, since tallies and suites share their indices. The
  // case's name is a view of auditName, which therefore has to live until the writing is done.
  suites.insert(suites.begin(), Suite{.Name = "Audit", .Size = 1, .At = [&](std::size_t) {
                                        return Case{.Name = auditName,
                                                    .Class = "audit",
                                                    .Outcome = Verdict::kPassed,
                                                    .Message = "",
                                                    .Link = nullptr,
                                                    .Of = &a.F};
                                      }});

  struct Tally {
    std::uint64_t Failures = 0, Skipped = 0;
  };
  std::vector<Tally> tallies(suites.size());
  Tally total;
  std::uint64_t tests = 0;
  for (std::size_t s = 0; s < suites.size(); ++s) {
    for (std::size_t k = 0; k < suites[s].Size; ++k) {
      // Makes the whole case just for its outcome, and drops it at once.
      const Verdict v = suites[s].At(k).Outcome;
      tallies[s].Failures += v == Verdict::kFailed;
      tallies[s].Skipped += v == Verdict::kSkipped;
    }
    total.Failures += tallies[s].Failures;
    total.Skipped += tallies[s].Skipped;
    // Includes the audit case: 3 links and 2 sitemap differences give 6 tests.
    tests += suites[s].Size;
  }
  // The Jenkins schema (junit-10.xsd) has skipped on a suite, not on the
  // suites together.
  const auto counts = [](std::string& o, std::uint64_t n, const Tally& t, bool skipped) {
    // Starts with the quote that closes the name attribute, which the callers leave open, and ends
    // the opening tag.
    o += "\" tests=\"" + std::to_string(n) + "\" failures=\"" + std::to_string(t.Failures) +
         "\" errors=\"0\"";
    if (skipped) o += " skipped=\"" + std::to_string(t.Skipped) + "\"";
    o += ">\n";
  };
  std::string& out = sink.Buffer();
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"sitegauge ";
  AppendXmlAttribute(&out, a.F.Target);
  counts(out, tests, total, false);
  for (std::size_t s = 0; s < suites.size(); ++s) {
    // Empty suites are left out; they add 0 to the totals, so the sums still agree. The audit
    // suite has one case and is always written.
    if (suites[s].Size == 0) continue;
    std::string& o = sink.Buffer();
    o += "  <testsuite name=\"";
    AppendXmlAttribute(&o, suites[s].Name);
    counts(o, suites[s].Size, tallies[s], true);
    for (std::size_t k = 0; k < suites[s].Size; ++k) writeCase(sink, suites[s].At(k));
    sink.Buffer() += "  </testsuite>\n";
  }
  // This line and the last suite's closing tag stay in the buffer; they are not drained here.
  sink.Buffer() += "</testsuites>\n";
}

}  // namespace sitegauge::viewer
