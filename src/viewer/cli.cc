/*
 * Turns a command line into written reports and an exit status. ParseArgs collects the options and
 * settles conflicts between them without opening a file. Run then reads the baseline, if there is
 * one, and the current report, derives the triage of each, compares them and writes every
 * destination in turn. Outputs are opened only after all reading has succeeded, and the --fail-on
 * verdict is reached only when all of them were written.
 */
#include "viewer/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "common/json_reader.h"
#include "common/sink.h"
#include "sitegauge_version.h"
#include "viewer/audit.h"
#include "viewer/baseline.h"
#include "viewer/escape.h"
#include "viewer/pairs.h"
#include "viewer/report_reader.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kProgram = "sitegauge-report";

// Appends words to out, wrapped at 79 columns, each line after the first
// indented as the option texts are.
void wrap(std::string& out, std::string_view words, std::size_t column) {
  constexpr std::size_t kWidth = 79;
  constexpr std::string_view kIndent = "              ";
  bool first = true;
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    // column is what the line already holds, and the 1 is the joining space, so a word that ends
    // exactly at column 79 still fits. A break comes only before a word, so one longer than the
    // line is left whole.
    if (!first && column + 1 + word.size() > kWidth) {
      out += '\n';
      out += kIndent;
      column = kIndent.size();
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    // The last word has no space after it, and npos + 1 would wrap to 0, remove nothing and keep
    // the loop going for ever.
    words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
  }
  out += '\n';
}

std::string usageText() {
  std::string u =
      "Usage: sitegauge-report [OPTIONS] FILE\n"
      "Reads a sitegauge JSON report (sitegauge -output json) from FILE, or from\n"
      "standard input when FILE is -, and writes it to standard output as one\n"
      "self-contained HTML page, or in the formats asked for.\n"
      "\n"
      "  --text      plain text instead of HTML; coloured when standard output is a\n"
      "              terminal, unless NO_COLOR is set to a non-empty value or TERM\n"
      "              is \"dumb\"\n"
      "  --format FORMAT[=FILE]\n"
      "              ";
  std::string formats;
  for (const FormatEntry& e : Formats()) {
    formats += formats.empty() ? "" : ", ";
    // The first entry of Formats() is the default. ParseArgs falls back on the same entry, so
    // reordering the table changes both the help and the behaviour.
    formats += std::string(e.Name) + " (" + std::string(e.Blurb) +
               (&e == Formats().data() ? ", the default)" : ")");
  }
  wrap(u,
       formats +
           "; to FILE when given, else to standard output. Give it once per format to write "
           "several from one read of the report",
       14);
  u += "  --fail-on CLASSES\n"
       "              exit 1 when the site has findings of these classes, a comma-\n"
       "              separated list of broken, refused, unverified, sitemap or all\n"
       "  --fail-on-all-hosts\n"
       "              --fail-on counts links to every host, not only the site's own\n"
       "  --baseline OLD\n"
       "              only what changed since the report OLD of the same target;\n"
       "              --fail-on then fails only on what is new\n"
       "  --baseline-any-target\n"
       "              compare with a baseline of another target all the same\n"
       "  --version   print the version and exit\n"
       "  -h, --help  print this help and exit\n"
       "\n"
       "Options take one or two dashes and may come before or after FILE; a value\n"
       "follows its option as the next word or after \"=\"; -- ends the options.\n"
       "\n"
       "Exit status: 0 when written, 1 when --fail-on found something, 2 for a bad\n"
       "option, 3 when a report cannot be read or used or an output cannot be\n"
       "written.\n";
  return u;
}

// Owns an open file descriptor.
class Fd {
 public:
  // A negative value, as from a failed open or for standard input in Run, is held but not closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would close the same descriptor twice, and the second close could hit a file opened
  // since under that number.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string_view Usage() {
  // Built on the first call and kept until the program ends, so the returned view stays valid.
  static const std::string usage = usageText();
  return usage;
}

// Reads the words from args[1] on, since args[0] is the program's name, and stops at the first
// failure, help or version. So "--help --bogus" gives the help, while "--bogus --help" fails.
// Checks that involve more than one option wait until the loop is done, so the order of the
// options doesn't matter to them.
ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  Options& opts = parsed.Opts;
  bool haveFile = false;
  bool optionsEnded = false;
  bool text = false;
  bool allHosts = false;
  const auto fail = [&](std::string message) {
    parsed.Failure = Error{std::move(message)};
    return parsed;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and falls through to be the input file; after "--"
    // every word does, even one that begins with a dash.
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
        text = true;
        continue;
      }
      if (name == "fail-on-all-hosts") {
        allHosts = true;
        continue;
      }
      if (name == "baseline-any-target") {
        opts.AnyTarget = true;
        continue;
      }
      // The options that take a value: "--name value" or "--name=value".
      const std::string_view bare = name.substr(0, name.find('='));
      if (bare != "format" && bare != "fail-on" && bare != "baseline") {
        return fail("unknown option " + arg);
      }
      std::string value;
      // A shorter bare name means there was a "=". Only the first one splits here:
      // "--format=X=out" leaves the value "X=out", which is split again below into the format X
      // and the file out.
      if (bare.size() < name.size()) {
        value = name.substr(bare.size() + 1);
      } else if (i + 1 < args.size()) {
        // The next word is taken as the value whatever it looks like, a leading dash included, and
        // ++i keeps the loop from reading it again.
        value = args[++i];
      } else {
        return fail("--" + std::string(bare) + " needs a value");
      }
      if (bare == "format") {
        const std::size_t eq = value.find('=');
        const std::string formName = value.substr(0, eq);
        const FormatEntry* f = FindFormat(formName);
        if (f == nullptr) return fail("unknown format " + formName + " (" + FormatNames() + ")");
        std::string path = eq == std::string::npos ? "" : value.substr(eq + 1);
        if (eq != std::string::npos && path.empty()) {
          return fail("--format " + value + " needs a file after \"=\"");
        }
        // An empty path stands for standard output from here on, in the checks below and in Run.
        if (path == "-") path.clear();
        opts.Outputs.push_back({.Form = f, .Path = path});
      } else if (bare == "fail-on") {
        std::string bad;
        if (!ParseFailOn(value, &opts.Fail, &bad)) {
          return fail("unknown class \"" + bad +
                      "\" for --fail-on (broken, refused, unverified, sitemap or all)");
        }
        // Kept as typed for the verdict: "--fail-on broken --fail-on sitemap" is reported as
        // "broken,sitemap".
        opts.FailOnWords += (opts.FailOnWords.empty() ? "" : ",") + value;
      } else {
        // Run opens the baseline by name twice, which standard input can't offer.
        if (value.empty() || value == "-") return fail("--baseline needs a file");
        opts.Baseline = value;
      }
      continue;
    }
    if (haveFile) return fail("more than one input file: " + opts.File + " and " + arg);
    opts.File = arg;
    haveFile = true;
  }
  if (!haveFile) return fail("no input file (give - to read standard input)");
  // --text is --format text to standard output.
  const Destination* toStdout = nullptr;
  for (const Destination& d : opts.Outputs) {
    if (!d.Path.empty()) continue;
    if (toStdout != nullptr && toStdout->Form != d.Form) {
      return fail("--format " + std::string(toStdout->Form->Name) + " and --format " +
                  std::string(d.Form->Name) +
                  " both write to standard output; give one a file (--format FORMAT=FILE)");
    }
    // Two requests for the same format on standard output pass here; the second is dropped below.
    toStdout = &d;
  }
  if (text && toStdout != nullptr && toStdout->Form->Form != Format::kText) {
    return fail("--text and --format " + std::string(toStdout->Form->Name) + " disagree");
  }
  if (text && toStdout == nullptr)
    opts.Outputs.push_back({.Form = &EntryOf(Format::kText), .Path = ""});
  // The default applies only when nothing was asked for. With a single "--format X=out", nothing
  // goes to standard output.
  if (opts.Outputs.empty()) opts.Outputs.push_back({.Form = &Formats()[0], .Path = ""});
  // Each place once: a format asked for twice to the same place is written once.
  std::vector<Destination> unique;
  for (const Destination& d : opts.Outputs) {
    bool seen = false;
    for (const Destination& u : unique) {
      if (u.Path != d.Path) continue;
      // Different formats on standard output were turned away above, so a mismatch here is about a
      // named file.
      if (u.Form != d.Form) {
        return fail("--format " + std::string(u.Form->Name) + " and --format " +
                    std::string(d.Form->Name) + " both write to " + d.Path);
      }
      seen = true;
    }
    if (!seen) unique.push_back(d);
  }
  opts.Outputs = std::move(unique);
  // An output opened over a report would lose it once the report is read.
  for (const Destination& d : opts.Outputs) {
    if (!d.Path.empty() && (d.Path == opts.File || d.Path == opts.Baseline)) {
      return fail("--format " + std::string(d.Form->Name) + "=" + d.Path +
                  " would write over the report " + d.Path);
    }
  }
  if (allHosts && !opts.Fail.Any()) return fail("--fail-on-all-hosts needs --fail-on");
  // Set only now, as --fail-on-all-hosts may come before the --fail-on it belongs to.
  opts.Fail.AllHosts = allHosts;
  if (opts.AnyTarget && opts.Baseline.empty()) {
    return fail("--baseline-any-target needs --baseline");
  }
  if (!opts.Baseline.empty()) {
    for (const Destination& d : opts.Outputs) {
      if (!d.Form->TakesBaseline) {
        return fail("--baseline does not apply to --format " + std::string(d.Form->Name));
      }
    }
  }
  return parsed;
}

// The terminal test comes first, so a pipe or a file gets no colour whatever the variables say. An
// empty NO_COLOR counts as unset, and a missing TERM doesn't prevent colour.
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

// F has to be filled in before this is called, and D before T, as the triage is made from both.
void derive(ReadAudit& a) {
  a.D = PairDifferences(a.F.MissingInSitemap, a.F.InSitemapNotCrawled);
  a.T = TriageOf(a.F, a.D);
}

}  // namespace

namespace {

// "165 broken links on this site (--fail-on broken)", or nothing when the
// audit passes.
std::string verdict(const AuditView& v, const Options& o) {
  // Indexed by the number behind each Trouble, so the enumerators must stay 0 to kTroubleCount -
  // 1.
  std::array<std::uint64_t, kTroubleCount> links{};
  const auto link = [&](std::uint32_t i) {
    if (o.Fail.Counts(v.T.Class[i], v.T.OnSite[i])) ++links[static_cast<std::size_t>(v.T.Class[i])];
  };
  std::uint64_t sitemap = 0;
  // With a baseline, only what is new can fail the run. NewBroken holds indices into the current
  // report, so they fit v.T just as the plain count in the other branch does.
  if (v.Changed != nullptr) {
    for (const std::uint32_t i : v.Changed->NewBroken) link(i);
    sitemap = v.Changed->NewMissingInSitemap.size() + v.Changed->NewInSitemapNotCrawled.size();
  } else {
    for (std::uint32_t i = 0; i < v.F.Broken.size(); ++i) link(i);
    sitemap = v.T.MissingInSitemap.size() + v.T.InSitemapNotCrawled.size();
  }
  if (!o.Fail.Sitemap) sitemap = 0;
  const std::string_view fresh = v.Changed != nullptr ? "new " : "";
  std::vector<std::string> parts;
  for (const Trouble t : kTroubles) {
    const std::uint64_t n = links[static_cast<std::size_t>(t)];
    if (n == 0) continue;
    parts.push_back(std::to_string(n) + " " + std::string(fresh) + std::string(TroubleKey(t)) +
                    (n == 1 ? " link" : " links"));
  }
  if (sitemap > 0) {
    parts.push_back(std::to_string(sitemap) + " " + std::string(fresh) +
                    (sitemap == 1 ? "sitemap difference" : "sitemap differences"));
  }
  if (parts.empty()) return "";
  std::string line;
  // Three parts read "2 broken links, 1 refused link and 3 sitemap differences": a comma before
  // each part but the last, which gets "and".
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += i + 1 == parts.size() ? " and " : ", ";
    line += parts[i];
  }
  line += o.Fail.AllHosts ? " on any host (--fail-on " : " on this site (--fail-on ";
  line += o.FailOnWords;
  line += o.Fail.AllHosts ? " --fail-on-all-hosts)" : ")";
  return line;
}

}  // namespace

// Works in a fixed order: options, baseline, current report, comparison, outputs, verdict. A
// failure before the outputs ends the run at once with its own exit status and a message on err,
// with no report written.
int Run(const std::vector<std::string>& args, const Environment& env, int stdinFd, int stdoutFd,
        const Output& err) {
  const std::string prefix = std::string(kProgram) + ": ";
  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.Help || parsed.Version) {
    Sink out = Sink::ToFd(stdoutFd, "standard output");
    if (parsed.Help) {
      out.Append(Usage());
    } else {
      out.Append(std::string(kProgram) + " " + SITEGAUGE_BUILD_VERSION + "\n");
    }
    // Finish reports a failed write, so help that never reached its reader doesn't count as
    // success.
    if (auto failure = out.Finish()) {
      err.Write(prefix + failure->Message + "\n");
      return kExitTrouble;
    }
    return kExitClean;
  }
  if (parsed.Failure) {
    err.Write(prefix + parsed.Failure->Message + "\n" + std::string(Usage()));
    return kExitUsage;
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
  // Declared in the order they depend on each other: the reader reads from the descriptor, and the
  // merge takes the reader. Locals are destroyed in reverse, so an early return takes them down
  // safely in turn.
  std::optional<Fd> pagesFile;
  std::optional<JsonReader> pagesReader;
  std::optional<PageMerge> pages;
  if (!opts.Baseline.empty()) {
    const Fd file(openInput(opts.Baseline));
    if (file.Get() < 0) return kExitTrouble;
    JsonReader reader(FdSource(file.Get()), opts.Baseline);
    ReadResult read = ReadReport(reader);
    if (read.Failure) {
      err.Write(prefix + read.Failure->Message + "\n");
      return kExitTrouble;
    }
    old.F = std::move(read.Report);
    derive(old);
    // A second open starts at the beginning of the file with an offset of its own; a duplicate of
    // the first descriptor would share the offset that the full read has moved.
    pagesFile.emplace(openInput(opts.Baseline));
    if (pagesFile->Get() < 0) return kExitTrouble;
    pagesReader.emplace(FdSource(pagesFile->Get()), opts.Baseline);
    pages.emplace(*pagesReader, opts.File == "-" ? "standard input" : opts.File);
  }

  const bool fromStdin = opts.File == "-";
  const std::string name = fromStdin ? "standard input" : opts.File;
  const Fd file(fromStdin ? -1 : openInput(opts.File));
  if (!fromStdin && file.Get() < 0) return kExitTrouble;
  const int inFd = fromStdin ? stdinFd : file.Get();
  // The hint fails on a pipe, and the result is ignored because it can affect only speed.
  if (fromStdin) (void)::posix_fadvise(inFd, 0, 0, POSIX_FADV_SEQUENTIAL);

  CrawledHook onCrawled;
  // Crawled pages go to the merge while the current report is being read, so its Finish has to
  // wait until ReadReport has returned.
  if (pages) onCrawled = [&](const TextKey& url) { pages->Next(url); };
  // The reader and what it held go before anything is written.
  ReadResult read = [&] {
    JsonReader reader(FdSource(inFd), name);
    return ReadReport(reader, onCrawled);
  }();
  if (read.Failure) {
    err.Write(prefix + read.Failure->Message + "\n");
    return kExitTrouble;
  }
  ReadAudit now;
  now.F = std::move(read.Report);
  derive(now);
  std::optional<Changes> changes;
  if (pages) {
    if (auto failure = pages->Finish()) {
      err.Write(prefix + failure->Message + "\n");
      return kExitTrouble;
    }
    // Another site's report would make every page new and every old link fixed.
    if (old.F.Target != now.F.Target && !opts.AnyTarget) {
      std::string message = prefix + "the baseline " + opts.Baseline + " audits ";
      // The targets are text from the reports and end up on a terminal, so they go through the
      // same escaping as the report text.
      AppendTerminalText(&message, old.F.Target);
      message += ", not ";
      AppendTerminalText(&message, now.F.Target);
      message += " (give --baseline-any-target to compare them all the same)\n";
      err.Write(message);
      return kExitTrouble;
    }
    // The changes refer back to the baseline's findings and triage, which is why old lives in the
    // outer scope until the outputs are written. The merge, its reader and its file are done with
    // after this call and go in reverse order of creation.
    changes = Compare(old.View(), now.View(), *pages);
    pages.reset();
    pagesReader.reset();
    pagesFile.reset();
  }

  AuditView view{now.View(), nullptr, FailOn{}, false, false};
  view.Changed = changes ? &*changes : nullptr;
  view.Marks = opts.Fail;
  view.FailOnGiven = opts.Fail.Any();
  // Without --fail-on, the view still marks broken links. Only the view's copy is changed:
  // opts.Fail stays empty, so the exit status isn't affected.
  if (!view.FailOnGiven) view.Marks.Classes[static_cast<std::size_t>(Trouble::kBroken)] = true;

  int status = kExitClean;
  // One failed destination doesn't stop the others. If the first of two files can't be opened, the
  // second is still written, and status keeps kExitTrouble to the end.
  for (const Destination& d : opts.Outputs) {
    std::optional<Fd> opened;
    if (!d.Path.empty()) {
      // O_TRUNC empties an existing file, so this waits until both reports are read and compared:
      // a bad input leaves earlier outputs as they were.
      opened.emplace(::open(d.Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (opened->Get() < 0) {
        err.Write(prefix + d.Path + ": " + std::strerror(errno) + "\n");
        status = kExitTrouble;
        continue;
      }
    }
    view.Colour = d.Path.empty() && UseColour(env);
    // Declared after opened, so the sink is destroyed while its descriptor is still open.
    Sink out = d.Path.empty() ? Sink::ToFd(stdoutFd, "standard output")
                              : Sink::ToFd(opened->Get(), d.Path);
    d.Form->Write(view, out);
    if (auto failure = out.Finish()) {
      err.Write(prefix + failure->Message + "\n");
      status = kExitTrouble;
    }
  }
  // Trouble outranks findings: a caller who sees kExitFindings knows that every output was
  // written.
  if (status != kExitClean || !opts.Fail.Any()) return status;
  const std::string line = verdict(view, opts);
  if (line.empty()) return kExitClean;
  // The verdict goes to err, so it doesn't mix with a report on standard output.
  err.Write(prefix + line + "\n");
  return kExitFindings;
}

}  // namespace sitegauge::viewer
