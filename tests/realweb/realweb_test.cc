// The tool against real web servers: one small fixture site served by nginx,
// Apache httpd, lighttpd, h2o and Caddy, each over plain HTTP/1.1 and over
// TLS with HTTP/2, and the JSON report compared with the one the fixture
// predicts. The site holds what real sites hold and a browser copes with:
// directory URLs that redirect to their slash, a <base href>, a link to an
// internationalised host name, a query with a space, pages in ISO-8859-1, a
// directory without an index, a server that refuses HEAD, and a sitemap that
// differs from the site both ways.
//
// Each server is started from its configuration under conf/ on a free
// loopback port, trusted through a certificate authority made for the run and
// handed to the tool in SSL_CERT_FILE alone, and stopped at the end of its
// case whatever happens. The other host is reached through a loopback proxy
// of the test's own, since no name resolves here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "realweb/json_reader.h"
#include "realweb/prediction.h"
#include "realweb/server_process.h"
#include "testing/raw_server.h"
#include "testing/run_binary.h"

namespace sitegauge::realweb {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const fs::path kSourceDir = SITEGAUGE_REALWEB_DIR;

struct ServerKind {
  std::string_view Name;
  std::string_view Config;  // under conf/
  // After the program; @CONF@ and @RUN@ are filled in.
  std::vector<std::string_view> Args;
  LogStyle Log = LogStyle::kFields;
};

const std::vector<ServerKind> kServers = {
    // -e: nginx opens its compiled-in error log before reading the
    // configuration, and that one is not writable for a normal user.
    {"nginx", "nginx.conf", {"-e", "@RUN@/error.log", "-c", "@CONF@"}},
    {"apache2", "apache2.conf", {"-f", "@CONF@", "-DFOREGROUND"}},
    {"lighttpd", "lighttpd.conf", {"-D", "-f", "@CONF@"}},
    {"h2o", "h2o.conf", {"-c", "@CONF@"}},
    {"caddy",
     "Caddyfile",
     {"run", "--adapter", "caddyfile", "--config", "@CONF@"},
     LogStyle::kCaddyJson},
};

struct Target {
  const ServerKind* Server;
  bool Tls;
};

std::string describe(const Target& t) {
  return std::string(t.Server->Name) + (t.Tls ? " over TLS with HTTP/2" : " over HTTP/1.1");
}

// For GoogleTest's messages.
void PrintTo(const Target& t, std::ostream* out) { *out << describe(t); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The last `lines` lines of a log, for a failure message.
std::string tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (int n = 0; n < lines && at != std::string::npos && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// A fresh directory under the system's temporary one, removed with all it
// holds when its owner ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "sitegauge-realweb-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Servers started as root hand requests to an unprivileged worker, so what
// they serve must be readable by anyone.
void makeReadableByAll(const fs::path& top) {
  std::error_code ignored;
  fs::permissions(top, fs::perms(0755), ignored);
  for (const auto& entry : fs::recursive_directory_iterator(top, ignored)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644),
                    ignored);
  }
}

// Replaces each @NAME@ with its value.
std::string fillIn(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    text = replaceAll(std::move(text), "@" + name + "@", value);
  }
  return text;
}

// Fills in a configuration template: @NAME@ values, and the lines marked
// "#[tag] " kept (without the mark) when the tag holds and dropped otherwise.
std::string renderConfig(const std::string& text, const std::map<std::string, std::string>& vars,
                         const std::set<std::string>& tags) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#[")) {
      const std::size_t close = line.find("] ");
      if (close != std::string::npos) {
        if (!tags.contains(line.substr(2, close - 2))) continue;
        line.erase(0, close + 2);
      }
    }
    out += fillIn(line, vars) + "\n";
  }
  return out;
}

struct Certificates {
  fs::path CaFile;
  fs::path CertFile;
  fs::path KeyFile;
  std::string Error;  // empty when all three were made
};

Certificates makeCertificates(const fs::path& dir) {
  Certificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key", ""};
  const std::string openssl = FindProgram("openssl");
  if (openssl.empty()) {
    c.Error = "openssl is not installed (scripts/setup.sh installs it)";
    return c;
  }
  const fs::path caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  if (!writeFile(ext,
                 "basicConstraints=critical,CA:FALSE\n"
                 "keyUsage=critical,digitalSignature\n"
                 "extendedKeyUsage=serverAuth\n"
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) {
    c.Error = "cannot write " + ext.string();
    return c;
  }
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       caKey, "-out", c.CaFile, "-days", "2", "-subj", "/CN=sitegauge test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       c.KeyFile, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", csr, "-CA", c.CaFile, "-CAkey", caKey, "-CAcreateserial", "-out",
       c.CertFile, "-days", "2", "-extfile", ext},
  };
  for (const auto& args : steps) {
    const auto run =
        testing::RunProgram(openssl, args, seconds(30), openssl, {"PATH=/usr/bin:/bin"});
    if (run.ExitStatus != 0) {
      c.Error = "openssl " + args[0] + " failed:\n" + run.Stderr;
      return c;
    }
  }
  return c;
}

// An HTTP proxy that answers every request 200 itself and keeps the request
// line and Host header of each. One request a connection.
class RecordingProxy {
 public:
  RecordingProxy() : server_([this](int fd, std::stop_token) { serve(fd); }) {}

  [[nodiscard]] std::string Url() const { return server_.Url(); }
  [[nodiscard]] std::vector<ProxiedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int fd) {
    const std::string head = testing::RawServer::ReadRequestHead(fd);
    if (head.empty()) return;
    ProxiedRequest seen{head.substr(0, head.find("\r\n")), ""};
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const std::size_t at = lower.find("\r\nhost:"); at != std::string::npos) {
      const std::size_t start = head.find_first_not_of(" \t", at + 7);
      const std::size_t end = head.find("\r\n", at + 2);
      if (start != std::string::npos && start < end) seen.Host = head.substr(start, end - start);
    }
    const bool isHead = seen.RequestLine.starts_with("HEAD ");
    {
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
    }
    testing::RawServer::SendAll(fd, std::string("HTTP/1.1 200 OK\r\n"
                                                "Content-Type: text/plain\r\n"
                                                "Content-Length: 3\r\n"
                                                "Connection: close\r\n\r\n") +
                                        (isHead ? "" : "ok\n"));
  }

  mutable std::mutex mu_;
  std::vector<ProxiedRequest> seen_;  // protected by mu_
  testing::RawServer server_;         // last: its threads use the members above
};

class RealWebTest : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    certDir_ = std::make_unique<ScratchDir>();
    certs_ = makeCertificates(certDir_->Path());
    makeReadableByAll(certDir_->Path());
  }
  static void TearDownTestSuite() { certDir_.reset(); }

  static std::unique_ptr<ScratchDir> certDir_;
  static Certificates certs_;
};

std::unique_ptr<ScratchDir> RealWebTest::certDir_;
Certificates RealWebTest::certs_;

TEST_P(RealWebTest, ReportIsTheOneTheFixturePredicts) {
  const Target target = GetParam();
  const ServerKind& kind = *target.Server;
  const std::string program = FindProgram(std::string(kind.Name));
  ASSERT_FALSE(program.empty()) << kind.Name << " is not installed (scripts/setup.sh installs it)";
  ASSERT_TRUE(certs_.Error.empty()) << certs_.Error;

  RecordingProxy proxy;
  ScratchDir scratch;
  ASSERT_FALSE(scratch.Path().empty()) << "cannot make a temporary directory";
  const fs::path root = scratch.Path() / "site";
  const fs::path run = scratch.Path() / "run";
  const fs::path conf = scratch.Path() / kind.Config;
  std::error_code err;
  fs::copy(kSourceDir / "site", root, fs::copy_options::recursive, err);
  ASSERT_FALSE(err) << "cannot copy the fixture site: " << err.message();
  fs::remove(root / "sitemap.xml.in", err);
  makeReadableByAll(scratch.Path());
  // Servers that drop privileges before they open their logs write here.
  fs::create_directory(run, err);
  fs::permissions(run, fs::perms::all, err);

  const bool asRoot = geteuid() == 0;
  std::set<std::string> tags = {target.Tls ? "tls" : "plain"};
  if (asRoot) tags.insert("root");
  const std::vector<std::string> serverEnv = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + run.string(),
      "XDG_CONFIG_HOME=" + run.string(),
      "XDG_DATA_HOME=" + run.string(),
  };

  // A port free a moment ago may be taken by the time the server binds it:
  // then the server ends, and another port is tried.
  std::unique_ptr<ServerProcess> server;
  std::string origin;
  std::string startFailures;
  for (int attempt = 0; attempt < 3 && server == nullptr; ++attempt) {
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0) << "no free loopback port";
    origin = std::string(target.Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(writeFile(
        root / "sitemap.xml",
        replaceAll(readFile(kSourceDir / "site" / "sitemap.xml.in"), "@ORIGIN@", origin)));
    const std::map<std::string, std::string> vars = {
        {"PORT", std::to_string(port)},
        {"ROOT", root.string()},
        {"RUN", run.string()},
        {"CERT", certs_.CertFile.string()},
        {"KEY", certs_.KeyFile.string()},
        {"CONF", conf.string()},
    };
    ASSERT_TRUE(
        writeFile(conf, renderConfig(readFile(kSourceDir / "conf" / kind.Config), vars, tags)));
    std::vector<std::string> argv = {program};
    for (auto a : kind.Args) argv.push_back(fillIn(std::string(a), vars));
    auto started = std::make_unique<ServerProcess>(argv, serverEnv, (run / "server.log").string());
    if (started->WaitUntilListening(port, seconds(20))) {
      server = std::move(started);
    } else {
      started->Stop();
      startFailures += "attempt on port " + std::to_string(port) + ":\n" +
                       tail(readFile(run / "server.log"), 20) +
                       tail(readFile(run / "error.log"), 20) + "\n";
    }
  }
  ASSERT_NE(server, nullptr) << kind.Name << " did not start:\n" << startFailures;

  const auto outcome = testing::RunBinary(
      {"-target", origin + "/", "-output", "json", "-quiet", "-max-depth", "5"}, seconds(90),
      "sitegauge", {"HTTP_PROXY=" + proxy.Url(), "SSL_CERT_FILE=" + certs_.CaFile.string()});
  const bool serverLived = server->Running();
  // Stopped before its logs are read, so that they are complete.
  server->Stop();

  Problems problems;
  if (!serverLived) problems.Add("", std::string(kind.Name) + " ended during the run");
  if (outcome.TimedOut || outcome.ExitStatus != 0) {
    problems.Add("", "sitegauge exited with status " + std::to_string(outcome.ExitStatus) +
                         (outcome.TimedOut ? " (killed at the time limit)" : ""));
  }
  const JsonParse report = ParseJson(outcome.Stdout);
  if (!report.Error.empty()) {
    problems.Add("", "the report is not JSON: " + report.Error);
  } else {
    CheckReport(report.Value, origin, problems);
  }
  CheckAccessLog(readFile(run / "access.log"), kind.Log, target.Tls, problems);
  CheckProxy(proxy.Requests(), problems);

  if (!problems.Empty()) {
    ADD_FAILURE() << describe(target) << " does not give the report the fixture predicts.\n"
                  << problems.Text() << "--- sitegauge's standard error:\n"
                  << outcome.Stderr << "--- the server's error log (last lines):\n"
                  << tail(readFile(run / "error.log"), 15)
                  << tail(readFile(run / "server.log"), 15);
  }
}

std::vector<Target> allTargets() {
  std::vector<Target> out;
  for (const auto& kind : kServers) {
    out.push_back({&kind, false});
    out.push_back({&kind, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealWebTest, ::testing::ValuesIn(allTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.Server->Name) +
                                  (info.param.Tls ? "_h2" : "_http1");
                         });

}  // namespace
}  // namespace sitegauge::realweb
