/*
 * Serves a directory of files as a small website on a loopback port, next to a second host with
 * one fixed status page. The two ports are bound before the files are read, because the texts hold
 * placeholders for both origins. Loading turns the files into finished answers in a route table,
 * and only then do background threads accept requests. A request is a lookup by exact path, with
 * the not-found entry as fallback. The table has no lock, so it must be complete before listening
 * starts and stay unchanged while the servers run.
 */
#include "sample/site_server.h"

#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

namespace sitegauge::sample {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr int kThreads = 64;  // each kept-alive connection holds one server thread
constexpr int kBacklog = 128;

std::string contentTypeFor(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return std::string(kHtml);
  if (ext == ".xml") return "application/xml";
  if (ext == ".gz") return "application/gzip";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// When Err is set, Data is empty; callers test Err before they use the data.
struct Bytes {
  std::string Data;
  std::optional<Error> Err = std::nullopt;
};

Bytes readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // An empty file is no error: inserting nothing sets the fail bit of data, not of in. A file that
  // could not be opened has already failed in.
  if (!in) return {.Data = {}, .Err = Error{"cannot read " + file.string()}};
  return {.Data = std::move(data).str()};
}

// Owns the zlib state, so each return path of gunzip releases it. The 32 added to the window bits
// makes zlib detect a gzip or zlib header by itself.
struct Inflater {
  z_stream s{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&s, 15 + 32) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&s);
  }
};

// The counterpart for gzip; the 16 added to the window bits asks for a gzip header and trailer
// instead of the zlib ones.
struct Deflater {
  z_stream s{};
  bool ok = false;
  Deflater() { ok = deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&s);
  }
};

Bytes gunzip(std::string_view in) {
  Inflater z;
  if (!z.ok) return {.Data = {}, .Err = Error{"inflateInit2 failed"}};
  z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.s.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // Each round empties the buffer into out. Input that ends too early makes inflate report a
  // buffer error instead of Z_OK, so the loop ends and the file is refused.
  while (rc == Z_OK) {
    z.s.next_out = reinterpret_cast<Bytef*>(buf);
    z.s.avail_out = sizeof buf;
    rc = inflate(&z.s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.s.avail_out);
  }
  if (rc != Z_STREAM_END) return {.Data = {}, .Err = Error{"not a gzip stream"}};
  return {.Data = std::move(out)};
}

Bytes gzip(std::string_view in) {
  Deflater z;
  if (!z.ok) return {.Data = {}, .Err = Error{"deflateInit2 failed"}};
  z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.s.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.s.next_out = reinterpret_cast<Bytef*>(buf);
    z.s.avail_out = sizeof buf;
    // All input is there from the start, so each call asks to finish. Z_OK then means that the
    // buffer was full: 40000 bytes of output take two full rounds of 16384 and a last one of 7232,
    // which returns Z_STREAM_END.
    rc = deflate(&z.s, Z_FINISH);
    out.append(buf, sizeof buf - z.s.avail_out);
  }
  if (rc != Z_STREAM_END) return {.Data = {}, .Err = Error{"deflate failed"}};
  return {.Data = std::move(out)};
}

// Files and directories whose name starts with "_" or "." configure the
// server and are never served.
bool hidden(const fs::path& rel) {
  // Tests each component, so a page inside a directory named "_drafts" is hidden too. The path
  // must be relative to the site, or a dot directory above it would hide everything.
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (!name.empty() && (name[0] == '_' || name[0] == '.')) return true;
  }
  return false;
}

void serve(const SampleServer::Entry& e, httplib::Response& res) {
  res.status = e.Status;
  if (!e.Location.empty()) res.set_header("Location", e.Location);
  res.set_content(e.Body, e.ContentType.c_str());
}

// The callback keeps a reference to listenFd and runs later, when the library creates the socket,
// so the descriptor must live as long as the server.
void configure(httplib::Server& server, int& listenFd) {
  // The library listens with a backlog of 5: a burst of connections (ten
  // link-check workers at once) would overflow it and wait a second for the
  // SYN to be resent. Keeping the socket here lets bindLoopback raise it.
  server.set_socket_options([&listenFd](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenFd = sock;
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this a reused
  // connection waits for the client's delayed acknowledgement on each reply.
  server.set_tcp_nodelay(true);
}

// The descriptor is taken by reference because it is filled in during the bind call. Calling
// listen again on a listening socket only changes its backlog. A port of zero or less means
// failure.
int bindLoopback(httplib::Server& server, const int& listenFd) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port > 0 && listenFd >= 0) ::listen(listenFd, kBacklog);
  return port;
}

// Returns once the server reports that it is running, so a caller can connect at once; after ten
// seconds it gives up with an error.
std::optional<Error> listenInBackground(httplib::Server& server, std::jthread& thread) {
  thread = std::jthread([&server] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return Error{"server did not start"};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> SampleServer::load(const std::string& siteDir) {
  const fs::path root(siteDir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Error{"not a directory: " + siteDir};

  auto fill = [this](std::string text) {
    replaceAll(text, "{{ORIGIN}}", origin_);
    replaceAll(text, "{{EXTERNAL}}", external_);
    return text;
  };

  // With an error code the iterator does not throw when listing fails; the loop just ends. The
  // check of ec after the loop tells a failure from a normal end.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const fs::path rel = fs::relative(it->path(), root);
    if (hidden(rel)) continue;
    auto [data, err] = readFile(it->path());
    if (err) return err;

    Entry entry{.Status = 200, .ContentType = contentTypeFor(rel), .Body = {}, .Location = {}};
    if (rel.extension() == ".gz") {
      // Compressed sitemaps hold placeholders too: fill the inner document.
      auto [plain, gzErr] = gunzip(data);
      if (gzErr) return Error{rel.string() + ": " + gzErr->Message};
      auto [packed, packErr] = gzip(fill(std::move(plain)));
      if (packErr) return Error{rel.string() + ": " + packErr->Message};
      entry.Body = std::move(packed);
    } else if (entry.ContentType.starts_with("text/") || entry.ContentType == "application/xml") {
      // Only text and XML are filled; other files are served byte for byte, so a chance match in
      // binary data changes nothing.
      entry.Body = fill(std::move(data));
    } else {
      entry.Body = std::move(data);
    }

    // Clean URLs: a/b.html is /a/b, and a/index.html is /a and /a/.
    std::string path = "/" + rel.generic_string();
    if (rel.extension() == ".html") {
      // The first 5 is the length of ".html", the second that of "index". So "/docs/index.html"
      // becomes "/docs/", is stored, and is stored again as "/docs", while the top "/index.html"
      // becomes "/" and keeps its slash.
      path.resize(path.size() - 5);
      if (rel.filename() == "index.html") {
        path.resize(path.size() - 5);  // keeps the slash: "/a/" or "/"
        // A copy, since the entry is moved into the table below under the second path.
        routes_[path] = entry;
        if (path.size() > 1) path.pop_back();
      }
    }
    routes_[path] = std::move(entry);
  }
  if (ec) return Error{"cannot list " + siteDir + ": " + ec.message()};

  notFound_ = Entry{
      .Status = 404, .ContentType = std::string(kHtml), .Body = "Not found\n", .Location = {}};
  // The loop above skipped this file as hidden, so it is read here, and it answers with status 404
  // for any unknown path.
  if (fs::exists(root / "_404.html")) {
    auto [data, err] = readFile(root / "_404.html");
    if (err) return err;
    notFound_.Body = fill(std::move(data));
  }

  // _redirects: "from to status" per line; "#" starts a comment.
  if (fs::exists(root / "_redirects")) {
    auto [data, err] = readFile(root / "_redirects");
    if (err) return err;
    std::istringstream lines(data);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string from, to;
      int status = 0;
      // A line such as "/old /new 301" passes. A missing field or a status outside 300 to 399
      // stops the start of the server instead of dropping the rule.
      if (!(fields >> from >> to >> status) || status < 300 || status > 399) {
        return Error{"_redirects: bad line: " + line};
      }
      // Runs after the files are loaded, so a redirect replaces a page with the same path.
      routes_[from] = Entry{.Status = status,
                            .ContentType = std::string(kHtml),
                            .Body = "Moved to " + to + "\n",
                            .Location = to};
    }
  }
  return std::nullopt;
}

std::optional<Error> SampleServer::Start(const std::string& siteDir,
                                         std::chrono::milliseconds latency) {
  configure(main_, mainFd_);
  // HEAD requests come through the Get handlers as well, which the external host's handler below
  // relies on.
  main_.Get(".*", [this, latency](const httplib::Request& req, httplib::Response& res) {
    // The delay holds one of the pool's threads for its whole length.
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    const auto it = routes_.find(req.path);
    serve(it == routes_.end() ? notFound_ : it->second, res);
  });
  // The external host refuses HEAD on its status page, as some servers do,
  // so checking a link to it takes the GET fallback.
  configure(externalHost_, externalFd_);
  externalHost_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/status") {
      res.status = 404;
      res.set_content("Not found\n", "text/plain; charset=utf-8");
    } else if (req.method == "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET");
    } else {
      res.set_content(
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
          "<title>Lanternfish status</title></head>\n<body>\n<h1>All systems "
          "operational</h1>\n<p>Checks, alerts and status pages are running normally.</p>\n"
          "</body>\n</html>\n",
          std::string(kHtml).c_str());
    }
  });

  // Ports first: the pages name both origins. Nothing is served before the
  // site is loaded, so the route table never changes while requests read it.
  const int mainPort = bindLoopback(main_, mainFd_);
  const int externalPort = bindLoopback(externalHost_, externalFd_);
  if (mainPort <= 0 || externalPort <= 0) return Error{"cannot bind a loopback port"};
  origin_ = "http://127.0.0.1:" + std::to_string(mainPort);
  external_ = "http://127.0.0.1:" + std::to_string(externalPort);
  if (auto err = load(siteDir)) return err;
  if (auto err = listenInBackground(main_, mainThread_)) return err;
  return listenInBackground(externalHost_, externalThread_);
}

// Stopping a server makes its blocking listen call return, which lets the join finish. The
// joinable tests allow a call when a thread was never started or has already been joined.
void SampleServer::Stop() {
  main_.stop();
  externalHost_.stop();
  if (mainThread_.joinable()) mainThread_.join();
  if (externalThread_.joinable()) externalThread_.join();
}

}  // namespace sitegauge::sample
