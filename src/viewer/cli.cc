#include "viewer/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "common/json_reader.h"
#include "common/sink.h"
#include "viewer/baseline.h"
#include "viewer/changes_text.h"
#include "viewer/csv.h"
#include "viewer/html.h"
#include "viewer/junit.h"
#include "viewer/markdown.h"
#include "viewer/pairs.h"
#include "viewer/report_reader.h"
#include "viewer/text.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kProgram = "sitegauge-report";

constexpr std::string_view kUsage =
    "Usage: sitegauge-report [OPTIONS] FILE\n"
    "Reads a sitegauge JSON report (sitegauge -output json) from FILE, or from\n"
    "standard input when FILE is -, and writes it to standard output as one\n"
    "self-contained HTML page, or with --text as plain text for a terminal.\n"
    "\n"
    "  --text      plain text instead of HTML; coloured when standard output is a\n"
    "              terminal, unless NO_COLOR is set to a non-empty value or TERM\n"
    "              is \"dumb\"\n"
    "  --format FORMAT\n"
    "              html (the default), text, markdown (a CI job summary), junit\n"
    "              (JUnit XML, a test case per broken link) or csv (a row per\n"
    "              broken link and page)\n"
    "  --fail-on CLASSES\n"
    "              exit 1 when the site has findings of these classes, a comma-\n"
    "              separated list of broken, refused, unverified, sitemap or all\n"
    "  --fail-on-all-hosts\n"
    "              --fail-on counts links to every host, not only the site's own\n"
    "  --baseline OLD\n"
    "              only what changed since the report OLD; --fail-on then fails\n"
    "              only on what is new\n"
    "  --version   print the version and exit\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Options take one or two dashes and may come before or after FILE; a value\n"
    "follows its option as the next word or after \"=\"; -- ends the options.\n";

// Owns an open file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string_view Usage() { return kUsage; }

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  bool haveFile = false;
  bool optionsEnded = false;
  std::optional<Format> format;
  bool allHosts = false;
  const auto fail = [&](std::string message) {
    parsed.Failure = Error{std::move(message)};
    return parsed;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      const std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
      if (name == "h" || name == "help") {
        parsed.Help = true;
        return parsed;
      }
      if (name == "version") {
        parsed.Version = true;
        return parsed;
      }
      if (name == "text") {
        parsed.Opts.Text = true;
        continue;
      }
      if (name == "fail-on-all-hosts") {
        allHosts = true;
        continue;
      }
      // The options that take a value: "--name value" or "--name=value".
      const std::string_view bare = name.substr(0, name.find('='));
      if (bare != "format" && bare != "fail-on" && bare != "baseline") {
        return fail("unknown option " + arg);
      }
      std::string value;
      if (bare.size() < name.size()) {
        value = name.substr(bare.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail("--" + std::string(bare) + " needs a value");
      }
      if (bare == "format") {
        const std::optional<Format> f = FormatFromName(value);
        if (!f) {
          return fail("unknown format " + value + " (html, text, markdown, junit or csv)");
        }
        format = f;
      } else if (bare == "fail-on") {
        std::string bad;
        if (!ParseFailOn(value, &parsed.Opts.Fail, &bad)) {
          return fail("unknown class \"" + bad +
                      "\" for --fail-on (broken, refused, unverified, sitemap or all)");
        }
      } else {
        if (value.empty() || value == "-") return fail("--baseline needs a file");
        parsed.Opts.Baseline = value;
      }
      continue;
    }
    if (haveFile) return fail("more than one input file: " + parsed.Opts.File + " and " + arg);
    parsed.Opts.File = arg;
    haveFile = true;
  }
  if (!haveFile) return fail("no input file (give - to read standard input)");
  if (format && parsed.Opts.Text && *format != Format::kText) {
    return fail("--text and --format " + std::string(FormatName(*format)) + " disagree");
  }
  if (format) parsed.Opts.Form = *format;
  if (parsed.Opts.Text) parsed.Opts.Form = Format::kText;
  parsed.Opts.Text = parsed.Opts.Form == Format::kText;
  if (allHosts && !parsed.Opts.Fail.Any()) return fail("--fail-on-all-hosts needs --fail-on");
  parsed.Opts.Fail.AllHosts = allHosts;
  if (!parsed.Opts.Baseline.empty() && parsed.Opts.Form == Format::kHtml) {
    return fail("--baseline writes text, markdown, junit or csv; give --format");
  }
  return parsed;
}

std::optional<Format> FormatFromName(std::string_view name) {
  for (const Format f :
       {Format::kHtml, Format::kText, Format::kMarkdown, Format::kJunit, Format::kCsv}) {
    if (FormatName(f) == name) return f;
  }
  return std::nullopt;
}

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::kHtml:
      return "html";
    case Format::kText:
      return "text";
    case Format::kMarkdown:
      return "markdown";
    case Format::kJunit:
      return "junit";
    case Format::kCsv:
      return "csv";
  }
  return "";
}

bool UseColour(const Environment& env) {
  if (!env.StdoutIsTerminal) return false;
  if (env.NoColor && !env.NoColor->empty()) return false;
  return !(env.Term && *env.Term == "dumb");
}

namespace {

// A report read whole, with what the views derive from it.
struct ReadAudit {
  Findings F;
  Differences D;
  Triage T;
  [[nodiscard]] Audit View() const { return {.F = F, .D = D, .T = T}; }
};

void derive(ReadAudit& a) {
  a.D = PairDifferences(a.F.MissingInSitemap, a.F.InSitemapNotCrawled);
  a.T = TriageOf(a.F, a.D);
}

}  // namespace

int Run(const std::vector<std::string>& args, const Environment& env, int stdinFd, int stdoutFd,
        const Output& err) {
  const std::string prefix = std::string(kProgram) + ": ";
  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.Help || parsed.Version) {
    Sink out = Sink::ToFd(stdoutFd, "standard output");
    if (parsed.Help) {
      out.Append(kUsage);
    } else {
      out.Append(std::string(kProgram) + " " + SITEGAUGE_VERSION + "\n");
    }
    if (auto failure = out.Finish()) {
      err.Write(prefix + failure->Message + "\n");
      return 1;
    }
    return 0;
  }
  if (parsed.Failure) {
    err.Write(prefix + parsed.Failure->Message + "\n" + std::string(kUsage));
    return 2;
  }

  const Options& opts = parsed.Opts;
  const auto openInput = [&](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) err.Write(prefix + path + ": " + std::strerror(errno) + "\n");
    // The whole input is read once from start to end.
    if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
  };

  // The baseline is read twice: whole here, and its crawled pages once more
  // beside the current report's.
  ReadAudit old;
  std::optional<Fd> pagesFile;
  std::optional<JsonReader> pagesReader;
  std::optional<PageMerge> pages;
  if (!opts.Baseline.empty()) {
    const Fd file(openInput(opts.Baseline));
    if (file.Get() < 0) return 1;
    JsonReader reader(FdSource(file.Get()), opts.Baseline);
    ReadResult read = ReadReport(reader);
    if (read.Failure) {
      err.Write(prefix + read.Failure->Message + "\n");
      return 1;
    }
    old.F = std::move(read.Report);
    derive(old);
    pagesFile.emplace(openInput(opts.Baseline));
    if (pagesFile->Get() < 0) return 1;
    pagesReader.emplace(FdSource(pagesFile->Get()), opts.Baseline);
    pages.emplace(*pagesReader, opts.File == "-" ? "standard input" : opts.File);
  }

  const bool fromStdin = opts.File == "-";
  const std::string name = fromStdin ? "standard input" : opts.File;
  const Fd file(fromStdin ? -1 : openInput(opts.File));
  if (!fromStdin && file.Get() < 0) return 1;
  const int inFd = fromStdin ? stdinFd : file.Get();
  if (fromStdin) (void)::posix_fadvise(inFd, 0, 0, POSIX_FADV_SEQUENTIAL);

  JsonReader reader(FdSource(inFd), name);
  CrawledHook onCrawled;
  if (pages) onCrawled = [&](std::string_view url) { pages->Next(url); };
  ReadResult read = ReadReport(reader, onCrawled);
  if (read.Failure) {
    err.Write(prefix + read.Failure->Message + "\n");
    return 1;
  }
  ReadAudit now;
  now.F = std::move(read.Report);
  derive(now);
  std::optional<Changes> changes;
  if (pages) {
    if (auto failure = pages->Finish()) {
      err.Write(prefix + failure->Message + "\n");
      return 1;
    }
    changes = Compare(old.View(), now.View(), *pages);
  }
  const Changes* changed = changes ? &*changes : nullptr;
  // What the formats mark as failing when --fail-on is not given.
  FailOn marks = opts.Fail;
  if (!marks.Any()) marks.Classes[static_cast<std::size_t>(Trouble::kBroken)] = true;

  Sink out = Sink::ToFd(stdoutFd, "standard output");
  switch (opts.Form) {
    case Format::kHtml:
      WriteHtml(now.F, now.D, out);
      break;
    case Format::kText:
      if (changed != nullptr) {
        WriteTextChanges(now.View(), *changed, UseColour(env), out);
      } else {
        WriteText(now.F, now.D, UseColour(env), out);
      }
      break;
    case Format::kMarkdown:
      WriteMarkdown(now.View(), changed, marks, out);
      break;
    case Format::kJunit:
      WriteJunit(now.View(), changed, marks, out);
      break;
    case Format::kCsv:
      WriteCsv(now.View(), changed, out);
      break;
  }
  if (auto failure = out.Finish()) {
    err.Write(prefix + failure->Message + "\n");
    return 1;
  }
  return opts.Fail.Any() && Failing(now.View(), changed, opts.Fail) > 0 ? 1 : 0;
}

}  // namespace sitegauge::viewer
