#include "viewer/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json_reader.h"
#include "common/sink.h"
#include "viewer/html.h"
#include "viewer/pairs.h"
#include "viewer/report_reader.h"
#include "viewer/text.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kProgram = "sitegauge-report";

constexpr std::string_view kUsage =
    "Usage: sitegauge-report [--text] FILE\n"
    "Reads a sitegauge JSON report (sitegauge -output json) from FILE, or from\n"
    "standard input when FILE is -, and writes it to standard output as one\n"
    "self-contained HTML page, or with --text as plain text for a terminal.\n"
    "\n"
    "  --text      plain text instead of HTML; coloured when standard output is a\n"
    "              terminal, unless NO_COLOR is set to a non-empty value or TERM\n"
    "              is \"dumb\"\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Options take one or two dashes and may come before or after FILE; -- ends\n"
    "the options.\n";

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
      if (name == "text") {
        parsed.Opts.Text = true;
        continue;
      }
      return fail("unknown option " + arg);
    }
    if (haveFile) return fail("more than one input file: " + parsed.Opts.File + " and " + arg);
    parsed.Opts.File = arg;
    haveFile = true;
  }
  if (!haveFile) return fail("no input file (give - to read standard input)");
  return parsed;
}

bool UseColour(const Environment& env) {
  if (!env.StdoutIsTerminal) return false;
  if (env.NoColor && !env.NoColor->empty()) return false;
  return !(env.Term && *env.Term == "dumb");
}

int Run(const std::vector<std::string>& args, const Environment& env, int stdinFd, int stdoutFd,
        const Output& err) {
  const std::string prefix = std::string(kProgram) + ": ";
  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.Help) {
    Sink out = Sink::ToFd(stdoutFd, "standard output");
    out.Append(kUsage);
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
  const bool fromStdin = opts.File == "-";
  const std::string name = fromStdin ? "standard input" : opts.File;
  const Fd file(fromStdin ? -1 : ::open(opts.File.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fromStdin && file.Get() < 0) {
    err.Write(prefix + name + ": " + std::strerror(errno) + "\n");
    return 1;
  }
  const int inFd = fromStdin ? stdinFd : file.Get();
  // The whole input is read once from start to end.
  (void)::posix_fadvise(inFd, 0, 0, POSIX_FADV_SEQUENTIAL);

  JsonReader reader(FdSource(inFd), name);
  ReadResult read = ReadReport(reader);
  if (read.Failure) {
    err.Write(prefix + read.Failure->Message + "\n");
    return 1;
  }
  const Findings& findings = read.Report;
  const Differences differences =
      PairDifferences(findings.MissingInSitemap, findings.InSitemapNotCrawled);

  Sink out = Sink::ToFd(stdoutFd, "standard output");
  if (opts.Text) {
    WriteText(findings, differences, UseColour(env), out);
  } else {
    WriteHtml(findings, differences, out);
  }
  if (auto failure = out.Finish()) {
    err.Write(prefix + failure->Message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace sitegauge::viewer
