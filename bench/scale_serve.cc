// The scale benchmark's server: the generated site on one loopback port and
// the host its external links name on another, answered by a few epoll loops
// over non-blocking sockets (HTTP/1.1 keep-alive, GET and HEAD). Each page is
// made when it is asked for, so a site of ten million pages costs no disk and
// no memory. Some pages may be made to answer late (Slowness): their answer
// is held, and the connection with it, until its time has come.
#include "scale_serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sitegauge::bench {
namespace {

// Source of both the filler text and the link texts. Changing a word or the order changes the
// content of the generated pages.
constexpr std::string_view kWords[] = {
    "site",     "audit",  "crawl",   "link",   "page",       "anchor",   "depth",
    "queue",    "worker", "sitemap", "status", "header",     "body",     "request",
    "response", "origin", "host",    "path",   "query",      "fragment", "index",
    "report",   "check",  "latency", "memory", "throughput", "bounded",  "parser",
    "token",    "value",  "element", "shop",   "catalogue",  "archive",  "version"};

// Owns one descriptor and closes it once; -1 means none. A move leaves -1 behind, so a vector can
// grow without closing its sockets. There is no assignment, so Accept sets the inner fd directly.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::uint64_t> ParseNumber(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so no accepted
  // length can overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // One text per number: no leading zeros.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return v;
}

// "PREFIX" N "SUFFIX" -> N.
std::optional<std::uint64_t> Numbered(std::string_view path, std::string_view prefix,
                                      std::string_view suffix) {
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
  // Prefix and suffix may overlap in a short path: "abc" starts with "ab" and ends with "bc".
  // Without this test the length below would wrap around.
  if (path.size() < prefix.size() + suffix.size()) return std::nullopt;
  return ParseNumber(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// Shared by all loops. The additions are relaxed because the numbers are only totals and no other
// data depends on their order.
struct Counters {
  std::atomic<std::uint64_t> Get{0};
  std::atomic<std::uint64_t> Head{0};
  std::atomic<std::uint64_t> Connections{0};
};

// One Answer is reused for every request of a loop. ContentType is only a view, so it must point
// at text that outlives the request, such as a literal.
struct Answer {
  int Status = 404;
  std::string_view ContentType = "text/html; charset=utf-8";
  std::string Body;
};

// Makes every answer from the site's description and the path. Page writes to hrefs_, so an
// instance belongs to one thread; each Loop has its own. The Site is held by reference and must
// outlive it.
class Responder {
 public:
  Responder(const Site& site, int sitePort, int externalPort)
      : site_(site), sitePort_(sitePort), externalPort_(externalPort) {
    // The fixed start gives every Responder the same filler, so a page reads the same whichever
    // loop answers it.
    std::uint64_t state = 7;
    while (filler_.size() < 64 * 1024) {
      // Unsigned arithmetic wraps by definition, which the generator relies on. The word is picked
      // from the high bits, as the low bits of such a generator repeat after short cycles.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      filler_.append(kWords[(state >> 33) % std::size(kWords)]).push_back(' ');
    }
  }

  void SiteAnswer(std::string_view path, Answer& a) {
    // Page 0 has this one address; SitePage refuses 0, so /s/0/0.html is not found.
    if (path == "/") return Page(0, a);
    if (auto i = SitePage(path)) return Page(*i, a);
    if (auto k = Numbered(path, "/orphan/", ".html"); k && *k < site_.Orphans) {
      a.Status = 200;
      a.Body = "<!DOCTYPE html>\n<html><body><p>Orphan " + std::to_string(*k) +
               "</p><a href=\"/\">home</a></body></html>\n";
      return;
    }
    if (path == "/sitemap_index.xml") return SitemapIndex(a);
    if (auto c = Numbered(path, "/sitemaps/sitemap-", ".xml.gz"); c && *c < site_.SitemapFiles()) {
      return Sitemap(*c, a);
    }
    NotFound(a);
  }

  // Whether the path names a page of the site that answers late.
  [[nodiscard]] bool Slow(std::string_view path, const Slowness& slow) const {
    // With Every at 10, pages 5, 15, 25 and so on are late; with 1, every page is. The home page
    // is late only in that second case, and 0 turns lateness off.
    if (slow.Every == 0) return false;
    const std::optional<std::uint64_t> page = path == "/" ? 0 : SitePage(path);
    return page && *page % slow.Every == slow.Every / 2;
  }

  void ExternalAnswer(std::string_view path, Answer& a) {
    // Only even numbers below ExternalPool exist: /ext/4.html can answer 200, while /ext/5.html is
    // always a 404 and so a broken link.
    if (auto k = Numbered(path, "/ext/", ".html"); k && *k < site_.ExternalPool && *k % 2 == 0) {
      a.Status = 200;
      a.Body = "<html><body>external</body></html>\n";
      return;
    }
    NotFound(a);
  }

 private:
  std::optional<std::uint64_t> SitePage(std::string_view path) const {
    // Takes /s/12/12345.html apart into 12 and 12345, and accepts it because 12345 / 1000 is 12. A
    // wrong directory or a leading zero is refused, so each page has a single path.
    if (!path.starts_with("/s/") || !path.ends_with(".html")) return std::nullopt;
    const std::string_view rest = path.substr(3, path.size() - 3 - 5);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto dir = ParseNumber(rest.substr(0, slash));
    auto page = ParseNumber(rest.substr(slash + 1));
    if (!dir || !page || *page == 0 || *page >= site_.Pages || *dir != *page / 1000) {
      return std::nullopt;
    }
    return page;
  }

  static void NotFound(Answer& a) {
    a.Status = 404;
    a.Body = "<html><body>not found</body></html>\n";
  }

  // Builds the page from its number and the site alone, so asking again gives the same bytes and
  // nothing has to be stored.
  void Page(std::uint64_t page, Answer& a) {
    LinksOf(site_, page, hrefs_);
    a.Status = 200;
    std::string& b = a.Body;
    b.clear();
    const std::string title = "Page " + std::to_string(page);
    b.append("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>")
        .append(title)
        .append("</title></head>\n<body>\n<h1>")
        .append(title)
        .append("</h1>\n");
    // Between half and one and a half times the average size, by page.
    const std::uint64_t mix = page * 0x9e3779b97f4a7c15ULL;
    // For PageBytes of 1000 this gives 500 to 1500; page 0 has a mix of 0 and gets 500. It sizes
    // the filler, with markup and links coming on top.
    const std::uint64_t size = site_.PageBytes / 2 + (mix >> 20) % (site_.PageBytes + 1);
    // The one added keeps a page without links from dividing by zero. A size of 1000 and 9 links
    // give 9 paragraphs of 100 bytes.
    const std::size_t chunk = static_cast<std::size_t>(size / (hrefs_.size() + 1));
    std::size_t at = static_cast<std::size_t>((mix >> 40) % (filler_.size() / 2));
    for (const Href& h : hrefs_) {
      // Goes back into the first half of the filler when a chunk would run over the end. A chunk
      // too long even from there is cut short by append, which throws only when the start itself
      // lies past the end.
      if (at + chunk > filler_.size()) at = (at * 31) % (filler_.size() / 2);
      b.append("<p>").append(filler_, at, chunk).append("</p>\n<a href=\"");
      AppendHref(b, h, externalPort_);
      b.append("\">").append(kWords[at % std::size(kWords)]).append("</a>\n");
      // Moves on by about a third, so neighbouring paragraphs overlap without being equal: a chunk
      // of 300 moves 117. The constant keeps the place moving even when the chunk is 0.
      at += chunk / 3 + 17;
    }
    b.append("</body></html>\n");
  }

  // Sitemaps carry absolute URLs, and the port is known only once the listener is bound.
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(sitePort_); }

  void SitemapIndex(Answer& a) const {
    a.Status = 200;
    a.ContentType = "application/xml";
    a.Body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    const std::string origin = Origin();
    for (std::uint64_t c = 0; c < site_.SitemapFiles(); ++c) {
      a.Body.append("<sitemap><loc>")
          .append(origin)
          .append("/sitemaps/sitemap-")
          .append(std::to_string(c))
          .append(".xml.gz</loc></sitemap>\n");
    }
    a.Body.append("</sitemapindex>\n");
  }

  // Entries are numbered across all the files, listed pages first and orphans after them. Each
  // file holds its own run of kPerSitemap entries, and the last one stops at SitemapEntries.
  void Sitemap(std::uint64_t file, Answer& a) const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    const std::string origin = Origin();
    const std::uint64_t listed = site_.ListedPages();
    const std::uint64_t end = std::min(site_.SitemapEntries(), (file + 1) * Site::kPerSitemap);
    for (std::uint64_t p = file * Site::kPerSitemap; p < end; ++p) {
      xml.append("<url><loc>").append(origin);
      if (p < listed) {
        // The p-th page with I % 97 != 5.
        const std::uint64_t r = p % 96;
        // Each block of 97 pages lists 96. Entry 4 is page 4, entry 5 is page 6, entry 95 is page
        // 96 and entry 96 is page 97; entry 101 gives 97 + 6 = 103, passing over 102. This has to
        // agree with ListedPages.
        xml.append(PagePath((p / 96) * 97 + (r < 5 ? r : r + 1)));
      } else {
        // The first entry after the pages is orphan 0, the same numbering SiteAnswer reads back
        // from the path.
        xml.append("/orphan/").append(std::to_string(p - listed)).append(".html");
      }
      xml.append("</loc></url>\n");
    }
    xml.append("</urlset>\n");
    a.Status = 200;
    a.ContentType = "application/x-gzip";
    a.Body = Gzip(xml);
  }

  static std::string Gzip(std::string_view data) {
    z_stream z{};
    // 15 + 16: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound needs the initialised stream, and gives room enough for a single call with
    // Z_FINISH to write everything. The string is cut to the real length afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  const bench::Site& site_;
  const int sitePort_;
  const int externalPort_;
  std::string filler_;
  std::vector<Href> hrefs_;
};

// Answers made by Responder are only 200 or 404; Respond writes its 400 out in full by itself.
std::string_view Reason(int status) { return status == 200 ? "OK" : "Not Found"; }

bool HeaderSays(std::string_view head, std::string_view name, std::string_view value) {
  // Case-insensitive search for "\r\nName: value"; enough for the clients here.
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // The leading line break ties the name to the start of a header line, so it can't match in the
  // middle of another. The value matches by its beginning.
  return lower(head).find("\r\n" + lower(name) + ": " + lower(value)) != std::string::npos;
}

// State of one connection between events: in holds bytes not yet parsed into a request, out the
// answers not yet fully sent. Erasing it from the map closes the socket.
struct Conn {
  Fd fd;
  bool external = false;
  std::string in;
  std::string out;
  // How much of out the kernel has taken. Both are reset together once everything is gone.
  std::size_t sent = 0;
  bool closeAfter = false;
  // Mirrors whether epoll watches for writing, so that SetWrite can skip calls that would change
  // nothing.
  bool wantWrite = false;
  bool held = false;         // an answer waits in the loop's held list
  std::uint64_t serial = 0;  // tells a connection from a later one on the same fd
};

// One thread's event loop, with its own listeners, epoll set, connections and Responder, so none
// of these needs a lock. Only the site, the counters and the stop flag are shared, by reference,
// and they must outlive the loop.
class Loop {
 public:
  Loop(const Site& site, int sitePort, int externalPort, Fd siteListener, Fd externalListener,
       Counters& counters, const std::atomic<bool>& stop, Slowness slow)
      : responder_(site, sitePort, externalPort),
        slow_(slow),
        siteListener_(std::move(siteListener)),
        externalListener_(std::move(externalListener)),
        counters_(counters),
        stop_(stop),
        epoll_(::epoll_create1(0)) {
    Watch(siteListener_.fd, EPOLLIN);
    Watch(externalListener_.fd, EPOLLIN);
  }

  void Run() {
    epoll_event events[64];
    while (!stop_.load(std::memory_order_relaxed)) {
      // The wait is never longer than 100 ms, so an idle loop still notices stop_. An interrupted
      // wait returns -1, which simply skips the events.
      const int n = ::epoll_wait(epoll_.fd, events, 64, WaitMs());
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == siteListener_.fd || fd == externalListener_.fd) {
          Accept(fd, fd == externalListener_.fd);
          continue;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        // Erasing runs the Fd destructor; the close also takes the socket out of the epoll set.
        if (!Serve(it->second, events[i].events)) conns_.erase(it);
      }
      ReleaseHeld();
    }
  }

 private:
  // One delay for every held answer, so the list is in the order they fall due.
  struct Held {
    // The connection may be gone before the answer is due, so it is named by descriptor and serial
    // rather than by a pointer.
    int fd;
    std::uint64_t serial;
    std::chrono::steady_clock::time_point due;
    std::string response;
  };

  int WaitMs() const {
    if (held_.empty()) return 100;
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0. An overdue answer gives 0,
    // and 250 ms left gives 100, then another round.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        held_.front().due - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
  }

  // Sends the answers whose time has come, then what their connections asked
  // for meanwhile.
  void ReleaseHeld() {
    const auto now = std::chrono::steady_clock::now();
    while (!held_.empty() && held_.front().due <= now) {
      Held h = std::move(held_.front());
      held_.pop_front();
      auto it = conns_.find(h.fd);
      // The kernel reuses descriptor numbers, so the same fd may now be another client. A
      // different serial means the answer's own connection has closed, and the answer is dropped.
      if (it == conns_.end() || it->second.serial != h.serial) continue;
      Conn& c = it->second;
      // The flag must be cleared first, since HandleRequests does nothing while it is set, and the
      // late answer goes into out before any new one, since answers must leave in the order of the
      // requests. Another slow request may set the flag again.
      c.held = false;
      c.out.append(h.response);
      HandleRequests(c);
      if (!Flush(c)) conns_.erase(it);
    }
  }

  void Watch(int fd, std::uint32_t events) {
    // Without EPOLLET the watch is level-triggered: a descriptor is reported again for as long as
    // it has something to read.
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_.fd, EPOLL_CTL_ADD, fd, &ev);
  }

  void Accept(int listener, bool external) {
    for (;;) {
      // The listener doesn't block, so the loop takes every waiting connection and ends when
      // accept4 has none left.
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      counters_.Connections.fetch_add(1, std::memory_order_relaxed);
      // This always makes a new entry: the kernel can't hand out a number that an older Conn still
      // holds open.
      Conn& c = conns_[fd];
      c.fd.fd = fd;
      c.external = external;
      c.serial = ++serials_;
      Watch(fd, EPOLLIN);
    }
  }

  // False when the connection is done with.
  bool Serve(Conn& c, std::uint32_t events) {
    // Hang-ups and errors go through recv as well, which reports them as an end or an errno.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      char buf[16384];
      for (;;) {
        const ssize_t n = ::recv(c.fd.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
      }
      HandleRequests(c);
    }
    return Flush(c);
  }

  void HandleRequests(Conn& c) {
    std::size_t start = 0;
    while (!c.closeAfter && !c.held) {
      const std::size_t end = c.in.find("\r\n\r\n", start);
      if (end == std::string::npos) break;
      // The two extra bytes keep the line break of the last line, so a request line with no
      // headers still has the end that Respond looks for. No body is expected after the blank
      // line.
      const std::string_view head(c.in.data() + start, end - start + 2);
      start = end + 4;
      Respond(c, head);
    }
    // Erased once, after the loop, because each head is a view into in. The start of an unfinished
    // request stays for the next read.
    c.in.erase(0, start);
  }

  void Respond(Conn& c, std::string_view head) {
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : head.find(' ', sp1 + 1);
    const std::size_t eol = head.find("\r\n");
    // Both spaces must lie on the first line. In "GET /" followed by a header, the second space
    // found belongs to the header, and the request gets a 400.
    if (sp2 == std::string_view::npos || eol < sp2) {
      c.out.append("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      c.closeAfter = true;
      return;
    }
    const std::string_view method = head.substr(0, sp1);
    std::string_view target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = head.substr(sp2 + 1, eol - sp2 - 1);
    // The query plays no part in the answer: /s/0/7.html?x=1 is page 7.
    if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
      target = target.substr(0, q);
    }
    // Every other method is counted and answered as GET.
    const bool isHead = method == "HEAD";
    (isHead ? counters_.Head : counters_.Get).fetch_add(1, std::memory_order_relaxed);
    // The previous request's answer is still in here. The type has to be reset too, as sitemaps
    // change it; clear keeps the body's storage for the next page.
    answer_.Status = 404;
    answer_.ContentType = "text/html; charset=utf-8";
    answer_.Body.clear();
    if (c.external) {
      responder_.ExternalAnswer(target, answer_);
    } else {
      responder_.SiteAnswer(target, answer_);
    }
    // HTTP/1.0 closes unless asked to stay, later versions stay unless asked to close.
    const bool close = version == "HTTP/1.0" ? !HeaderSays(head, "Connection", "keep-alive")
                                             : HeaderSays(head, "Connection", "close");
    // Answers to earlier requests on the connection may still be in out; this is where the new one
    // begins.
    const std::size_t mark = c.out.size();
    c.out.append("HTTP/1.1 ")
        .append(std::to_string(answer_.Status))
        .append(" ")
        .append(Reason(answer_.Status))
        .append("\r\nContent-Type: ")
        .append(answer_.ContentType)
        .append("\r\nContent-Length: ")
        .append(std::to_string(answer_.Body.size()))
        .append(close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
    // HEAD gets the same headers as GET, Content-Length of the full body included, but no body.
    if (!isHead) c.out.append(answer_.Body);
    c.closeAfter = close;
    if (!c.external && responder_.Slow(target, slow_)) {
      // Only the new answer is taken back out of out; earlier ones can still leave at once. The
      // delay is the same for all and the clock never goes back, so adding at the end keeps the
      // list sorted by due time.
      held_.push_back({c.fd.fd, c.serial,
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(slow_.Ms),
                       c.out.substr(mark)});
      c.out.resize(mark);
      c.held = true;
    }
  }

  bool Flush(Conn& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket's buffer is full. The rest stays in out, and epoll reports when there is room
        // to go on from sent.
        SetWrite(c, true);
        return true;
      }
      return false;
    }
    c.out.clear();
    c.sent = 0;
    // A socket is writable nearly all the time, so leaving the write watch on would wake the loop
    // without end.
    SetWrite(c, false);
    return !c.closeAfter;
  }

  void SetWrite(Conn& c, bool on) {
    if (c.wantWrite == on) return;
    c.wantWrite = on;
    epoll_event ev{};
    // EPOLL_CTL_MOD replaces the whole mask, so reading has to be named again.
    ev.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    ev.data.fd = c.fd.fd;
    ::epoll_ctl(epoll_.fd, EPOLL_CTL_MOD, c.fd.fd, &ev);
  }

  Responder responder_;
  const Slowness slow_;
  std::deque<Held> held_;
  std::uint64_t serials_ = 0;
  Fd siteListener_;
  Fd externalListener_;
  Counters& counters_;
  const std::atomic<bool>& stop_;
  Fd epoll_;
  std::unordered_map<int, Conn> conns_;
  Answer answer_;
};

// A listening socket on 127.0.0.1:port (0: the system picks) that other
// sockets may share, each loop accepting its own share of the connections.
Fd Listen(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // Must be set before bind and on every socket that shares the port, the first one included.
  const int one = 1;
  ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.fd, 1024) != 0) {
    return Fd();
  }
  return fd;
}

// Finds the port the system picked for Listen(0), turned from network to host byte order.
int PortOf(const Fd& fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// User and system time of the whole process, so all threads are in it: 1.25 s and 0.50 s give
// 1.75.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Runs the given number of loops and blocks until standard input ends. Returns 1 if a listener
// can't be opened, before any thread has started.
int Serve(const Site& site, int threads, Slowness slow) {
  std::vector<Fd> siteFds;
  std::vector<Fd> externalFds;
  siteFds.push_back(Listen(0));
  externalFds.push_back(Listen(0));
  if (siteFds[0].fd < 0 || externalFds[0].fd < 0) {
    std::fprintf(stderr, "scale_site: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  const int sitePort = PortOf(siteFds[0]);
  const int externalPort = PortOf(externalFds[0]);
  // The first pair let the system choose; the others bind to the same two ports, so each loop gets
  // one listener of each kind.
  for (int i = 1; i < threads; ++i) {
    siteFds.push_back(Listen(sitePort));
    externalFds.push_back(Listen(externalPort));
    if (siteFds.back().fd < 0 || externalFds.back().fd < 0) {
      std::fprintf(stderr, "scale_site: cannot share the ports: %s\n", std::strerror(errno));
      return 1;
    }
  }

  // Declared outside the block below because the loops use them by reference until their threads
  // are joined at its end.
  Counters counters;
  std::atomic<bool> stop{false};
  {
    std::vector<std::jthread> loops;
    for (int i = 0; i < threads; ++i) {
      // The thread's lambda holds the pointer, which keeps the Loop alive for as long as it runs.
      auto loop = std::make_shared<Loop>(site, sitePort, externalPort, std::move(siteFds[i]),
                                         std::move(externalFds[i]), counters, stop, slow);
      loops.emplace_back([loop] { loop->Run(); });
    }
    std::printf("site http://127.0.0.1:%d/ external http://127.0.0.1:%d/\n", sitePort,
                externalPort);
    // Standard output is usually fully buffered when piped, and whoever started the server needs
    // this line to learn the ports.
    std::fflush(stdout);
    // Serves until standard input closes; a line "stats" asks for the counts.
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line != "stats") continue;
      std::printf("stats get %llu head %llu connections %llu cpu %.2f\n",
                  static_cast<unsigned long long>(counters.Get.load()),
                  static_cast<unsigned long long>(counters.Head.load()),
                  static_cast<unsigned long long>(counters.Connections.load()), CpuSeconds());
      std::fflush(stdout);
    }
    // Has to come before the block ends: the jthread destructors join there, and the loops watch
    // only this flag, not the threads' own stop tokens.
    stop.store(true);
  }
  return 0;
}

}  // namespace sitegauge::bench
