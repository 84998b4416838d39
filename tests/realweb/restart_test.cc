// The tool against a real nginx restarted in the middle of a crawl: stopped
// gracefully (it finishes what it is sending and takes no new connections) or
// at once (what it is sending is cut off), away for a while, and started
// again on the same port. Served slowly enough that the crawl spans the
// restart, the site must give the very report it gives undisturbed: every
// list of it, the links of every page and the sources of every link included.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "realweb/json_reader.h"
#include "realweb/server_process.h"
#include "testing/run_binary.h"

namespace sitegauge::realweb {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kSourceDir = SITEGAUGE_REALWEB_DIR;
constexpr int kSections = 10;
constexpr int kPagesPerSection = 30;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::size_t lineCount(const fs::path& path) {
  const std::string text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits until the file holds `lines` lines, woken by each write to it. False
// when `limit` passes first.
bool waitForLines(const fs::path& path, std::size_t lines, Clock::time_point limit) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0 || inotify_add_watch(fd, path.c_str(), IN_MODIFY) < 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool reached = false;
  while (!(reached = lineCount(path) >= lines) && Clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
  }
  close(fd);
  return reached;
}

// A start page, ten sections of thirty pages, a broken link in each section,
// and a sitemap that leaves some pages out and names some that do not exist.
void makeSite(const fs::path& root, const std::string& origin) {
  fs::create_directories(root);
  // Filler past the rate limit, so that sending the page takes a second: the
  // sections and every tenth page are slow, the others quick.
  const std::string filler = "<p>" + std::string(2400, 'x') + "</p>\n";
  std::string index = "<html><body>\n";
  std::string sitemap = "<urlset>\n<url><loc>" + origin + "/</loc></url>\n";
  for (int s = 0; s < kSections; ++s) {
    const std::string section = "s" + std::to_string(s);
    index += "<a href=\"/" + section + ".html\">" + section + "</a>\n";
    sitemap += "<url><loc>" + origin + "/" + section + ".html</loc></url>\n";
    std::string sectionPage = "<html><body><a href=\"/\">home</a>\n<a href=\"/" + section +
                              "/gone.html\">gone</a>\n" + filler;
    fs::create_directories(root / section);
    for (int p = 0; p < kPagesPerSection; ++p) {
      const std::string path = "/" + section + "/p" + std::to_string(p) + ".html";
      sectionPage += "<a href=\"" + path + "\">p</a>\n";
      const std::string next =
          "/" + section + "/p" + std::to_string((p + 1) % kPagesPerSection) + ".html";
      // A slow page's links come after its filler, so that a page cut off
      // in flight has lost them.
      writeFile(root / (path.substr(1)), "<html><body>" + (p % 10 == 0 ? filler : "") +
                                             "<a href=\"/\">home</a> <a href=\"" + next +
                                             "\">next</a>\n</body></html>\n");
      if (p % 7 != 3) sitemap += "<url><loc>" + origin + path + "</loc></url>\n";
    }
    sitemap += "<url><loc>" + origin + "/" + section + "/old.html</loc></url>\n";
    writeFile(root / (section + ".html"), sectionPage + "</body></html>\n");
  }
  writeFile(root / "index.html", index + "</body></html>\n");
  writeFile(root / "sitemap.xml", sitemap + "</urlset>\n");
}

// The report as a set of lines, independent of the order of its lists.
std::string digest(const JsonValue& report) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : report.Object) {
    if (value.Type == JsonValue::Kind::kArray) {
      for (const JsonValue& item : value.Array) {
        if (item.Type == JsonValue::Kind::kString) {
          lines.push_back(name + " " + item.String);
          continue;
        }
        std::string line = name;
        for (const auto& [field, v] : item.Object) {
          line +=
              " " + field + "=" +
              (v.Type == JsonValue::Kind::kString   ? v.String
               : v.Type == JsonValue::Kind::kNumber ? std::to_string(static_cast<long>(v.Number))
               : v.Type == JsonValue::Kind::kBool   ? (v.Bool ? "true" : "false")
                                                    : "?");
        }
        lines.push_back(line);
      }
    } else if (value.Type == JsonValue::Kind::kObject) {
      for (const auto& [key, v] : value.Object) {
        if (v.Type == JsonValue::Kind::kString) lines.push_back(name + " " + key + " " + v.String);
        for (const JsonValue& item : v.Array) lines.push_back(name + " " + key + " " + item.String);
      }
    } else {
      lines.push_back(name + " " + value.String);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindProgram("nginx");
    ASSERT_FALSE(program_.empty()) << "nginx is not installed (scripts/setup.sh installs it)";
    std::string name = (fs::temp_directory_path() / "sitegauge-restart-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    port_ = FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    makeSite(dir_ / "site", origin_);
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644), ignored);
    }
    fs::permissions(dir_, fs::perms(0755), ignored);
  }
  void TearDown() override {
    servers_.clear();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Starts nginx number n on the test's port, its pid file and logs apart.
  ServerProcess* Start(int n) {
    const fs::path run = dir_ / ("run" + std::to_string(n));
    std::error_code ignored;
    fs::create_directory(run, ignored);
    fs::permissions(run, fs::perms::all, ignored);
    std::string conf = readFile(kSourceDir / "conf" / "nginx-slow.conf");
    conf = replaceAll(conf, "#[root] ", geteuid() == 0 ? "" : "# ");
    conf = replaceAll(conf, "@PORT@", std::to_string(port_));
    conf = replaceAll(conf, "@ROOT@", (dir_ / "site").string());
    conf = replaceAll(conf, "@RUN@", run.string());
    conf = replaceAll(conf, "@RATE@", "2k");
    writeFile(run / "nginx.conf", conf);
    auto server = std::make_unique<ServerProcess>(
        std::vector<std::string>{program_, "-e", (run / "error.log").string(), "-c",
                                 (run / "nginx.conf").string()},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + run.string()},
        (run / "server.log").string());
    if (!server->WaitUntilListening(port_, 20s)) {
      ADD_FAILURE() << "nginx did not start:\n"
                    << readFile(run / "server.log") << readFile(run / "error.log");
      return nullptr;
    }
    servers_.push_back(std::move(server));
    return servers_.back().get();
  }

  [[nodiscard]] fs::path AccessLog(int n) const {
    return dir_ / ("run" + std::to_string(n)) / "access.log";
  }

  testing::RunOutcome Audit(int concurrency = 10) {
    return testing::RunBinary({"-target", origin_ + "/", "-output", "json", "-quiet", "-max-depth",
                               "2", "-concurrency", std::to_string(concurrency)},
                              120s);
  }

  enum class Halt { kGraceful, kAtOnce };

  // The report of a run during which nginx number n is restarted as number
  // n + 1 once it has served `after` requests, away for `gap`.
  std::string AuditAcrossARestart(int n, std::size_t after, std::chrono::milliseconds gap,
                                  Halt halt, int concurrency) {
    ServerProcess* first = Start(n);
    if (first == nullptr) return "";
    testing::RunOutcome outcome;
    std::thread tool([&] { outcome = Audit(concurrency); });
    const auto limit = Clock::now() + 60s;
    EXPECT_TRUE(waitForLines(AccessLog(n), after, limit));
    if (halt == Halt::kGraceful) {
      first->Quit();
    } else {
      first->Stop();
    }
    // nginx tells nobody when it has let go of its port: look again shortly.
    while (AcceptsConnections(port_) && Clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(gap);  // the outage itself
    const bool restarted = Start(n + 1) != nullptr;
    tool.join();
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
    // The crawl spanned the restart: both servers had their share of it.
    EXPECT_GE(lineCount(AccessLog(n)), after);
    EXPECT_GT(lineCount(AccessLog(n + 1)), 0U) << "the run ended before the restart";
    const JsonParse report = ParseJson(outcome.Stdout);
    EXPECT_EQ(report.Error, "") << outcome.Stdout;
    return digest(report.Value);
  }

  std::string program_;
  fs::path dir_;
  int port_ = 0;
  std::string origin_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(RestartTest, ReportAcrossARestartIsTheUndisturbedOne) {
  ASSERT_NE(Start(0), nullptr);
  const testing::RunOutcome undisturbed = Audit();
  ASSERT_EQ(undisturbed.ExitStatus, 0) << undisturbed.Stderr;
  const JsonParse parsed = ParseJson(undisturbed.Stdout);
  ASSERT_EQ(parsed.Error, "");
  const std::string want = digest(parsed.Value);
  servers_.clear();
  // The fixture is what it means to be: every page and broken link crawled,
  // the broken ones reported, and the sitemap's differences both ways.
  const JsonValue* crawled = parsed.Value.Find("crawledUrls");
  ASSERT_NE(crawled, nullptr);
  EXPECT_EQ(crawled->Array.size(), 1U + kSections * (2 + kPagesPerSection));
  const JsonValue* statuses = parsed.Value.Find("linkStatuses");
  ASSERT_NE(statuses, nullptr);
  EXPECT_EQ(std::count_if(statuses->Array.begin(), statuses->Array.end(),
                          [](const JsonValue& r) {
                            const JsonValue* code = r.Find("statusCode");
                            return code != nullptr && code->Number == 404;
                          }),
            kSections);
  ASSERT_NE(parsed.Value.Find("missingInSitemap"), nullptr);
  ASSERT_NE(parsed.Value.Find("inSitemapNotCrawled"), nullptr);
  // The comparison takes in the graph both ways.
  EXPECT_NE(want.find("\npageOutlinks " + origin_ + "/s0.html " + origin_ + "/s0/gone.html\n"),
            std::string::npos);
  EXPECT_NE(want.find("\nlinkSources " + origin_ + "/s0/gone.html " + origin_ + "/s0.html\n"),
            std::string::npos);

  // Stopped at once, the pages in flight are cut off mid-body: each is asked
  // for again once the server is back. Twenty seconds is longer than any
  // other host's back-off.
  struct Row {
    const char* label;
    std::chrono::milliseconds gap;
    Halt halt;
    int concurrency;
  };
  const Row rows[] = {
      {"stopped gracefully, away for 70 ms", 70ms, Halt::kGraceful, 10},
      {"stopped gracefully, away for 2 s", 2s, Halt::kGraceful, 64},
      {"stopped at once, away for 70 ms, 10 workers", 70ms, Halt::kAtOnce, 10},
      {"stopped at once, away for 70 ms, 64 workers", 70ms, Halt::kAtOnce, 64},
      {"stopped at once, away for 2 s, 10 workers", 2s, Halt::kAtOnce, 10},
      {"stopped at once, away for 2 s, 64 workers", 2s, Halt::kAtOnce, 64},
      {"stopped at once, away for 20 s, 10 workers", 20s, Halt::kAtOnce, 10},
      {"stopped at once, away for 20 s, 64 workers", 20s, Halt::kAtOnce, 64},
  };
  int n = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(AuditAcrossARestart(n, 60, row.gap, row.halt, row.concurrency), want);
    servers_.clear();
    n += 2;
  }
}

}  // namespace
}  // namespace sitegauge::realweb
