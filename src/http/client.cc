#include "http/client.h"

#include <curl/curl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/strings.h"
#include "http/hop.h"
#include "http/messages.h"
#include "http/plain.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/wire.h"
#include "urlutil/url.h"

namespace sitegauge::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long a host whose name lookup failed is taken as failing still: about a
// run's length, and short enough that a resolver's passing trouble is not
// remembered for good.
constexpr std::chrono::seconds kFailedLookupTtl{60};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool hasBadHeaderByte(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// host (its wire form) and the port, the scheme's default when none is written.
std::string hostPort(std::string_view host, const urlutil::Url& u) {
  std::string port(urlutil::Port(u));
  if (port.empty()) port = u.Scheme == "https" ? "443" : "80";
  return std::string(host) + ":" + port;
}

}  // namespace

// ---------------------------------------------------------------------------
// Headers

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (EqualsIgnoreAsciiCase(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return EqualsIgnoreAsciiCase(e.first, name); });
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return EqualsIgnoreAsciiCase(e.first, name); });
}

// ---------------------------------------------------------------------------
// Client

namespace {

// Where certificates are verified from: a bundle file and hashed directories
// (colon-separated), each empty when there is none.
struct CaStore {
  std::string File;
  std::string Path;
  std::string Description;  // names both, for a certificate failure's message
};

// SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL's default paths read them: each,
// when set, takes the place of the system's bundle file or hashed directory.
CaStore caStoreFrom(const std::string& fileVar, const std::string& dirVar) {
  std::string systemFile;
  std::string systemPath;
  if (std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init()); probe) {
    char* v = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &v) == CURLE_OK && v != nullptr) {
      systemFile = v;
    }
    v = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &v) == CURLE_OK && v != nullptr) {
      systemPath = v;
    }
  }
  CaStore c;
  c.File = fileVar.empty() ? systemFile : fileVar;
  c.Path = dirVar.empty() ? systemPath : dirVar;
  c.Description = TrustedRoots(!fileVar.empty(), c.File, !dirVar.empty(), c.Path);
  return c;
}

// Hosts whose name lookup failed, so that later requests to them fail at once
// with the same cause instead of asking the resolver again: with 30 links to
// a host that does not resolve, each checked by HEAD and GET, one lookup
// instead of 60, and a resolver slow to say no is waited for once.
// Thread-safe; shared by every Session of a Client.
class FailedLookups {
 public:
  // The cause of the host's failed lookup, if one is remembered.
  // Every request asks, from every thread, and nearly always of an empty
  // table: that answer takes no lock.
  std::optional<std::string> Find(std::string_view host) {
    if (size_.load(std::memory_order_acquire) == 0) return std::nullopt;
    const std::string key = AsciiLower(host);
    std::lock_guard lock(mu_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (Clock::now() >= it->second.Until) {
      entries_.erase(it);
      size_.store(entries_.size(), std::memory_order_release);
      return std::nullopt;
    }
    return it->second.Cause;
  }

  void Remember(std::string_view host, std::string cause) {
    Entry entry{std::move(cause), Clock::now() + kFailedLookupTtl};
    std::string key = AsciiLower(host);
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(std::move(key), std::move(entry));
    size_.store(entries_.size(), std::memory_order_release);
  }

 private:
  struct Entry {
    std::string Cause;
    Clock::time_point Until;
  };
  // entries_.size(), written under mu_ and read without it.
  std::atomic<std::size_t> size_{0};
  // State below is protected by mu_. Keys are host names in their wire form,
  // lower-cased.
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace

struct Client::Impl {
  explicit Impl(ClientOptions o) : options(std::move(o)) {}

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
    static_cast<Impl*>(p)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* p) {
    static_cast<Impl*>(p)->locks[static_cast<std::size_t>(data)].unlock();
  }

  const ClientOptions options;
  ProxyConfig proxies;
  CaStore ca;
  FailedLookups failedLookups;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  // One lock per kind of shared data (DNS cache, TLS sessions, the share itself).
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Impl& c = *impl_;
  // An unset variable reads as "".
  std::function<std::string(const char*)> getenv;
  if (c.options.Environment) {
    getenv = [&env = *c.options.Environment](const char* name) {
      const auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
  } else {
    getenv = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v != nullptr ? v : "");
    };
  }
  c.proxies = ProxyConfig::FromEnvironment(getenv);
  c.ca = caStoreFrom(getenv("SSL_CERT_FILE"), getenv("SSL_CERT_DIR"));

  c.share.reset(curl_share_init());
  if (c.share) {
    curl_share_setopt(c.share.get(), CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(c.share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(c.share.get(), CURLSHOPT_USERDATA, &c);
    curl_share_setopt(c.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(c.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Client::~Client() {
  impl_->share.reset();
  curl_global_cleanup();
}

// ---------------------------------------------------------------------------
// Session

namespace {

size_t headerCallback(char* data, size_t size, size_t n, void* p) {
  const size_t len = size * n;
  return static_cast<Hop*>(p)->OnHeaderLine(std::string_view(data, len)) ? len : 0;
}

size_t writeCallback(char* data, size_t size, size_t n, void* p) {
  const size_t len = size * n;
  return static_cast<Hop*>(p)->OnBody(data, len) ? len : 0;
}

int resolverStart(void*, void*, void* p) {
  static_cast<Hop*>(p)->LookupStarted = true;
  return 0;
}

curl_socket_t openSocket(void* p, curlsocktype, curl_sockaddr* a) {
  const curl_socket_t fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  static_cast<Hop*>(p)->Socket = fd;
  return fd;
}

bool socketConnected(curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return fd != CURL_SOCKET_BAD && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

}  // namespace

struct Session::Impl {
  explicit Impl(Client::Impl& c) : client(c) {
    multi.reset(curl_multi_init());
    easy.reset(curl_easy_init());
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!multi || !easy) return;
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 8L);
    Configure(easy.get());
  }

  // The options every handle of the session has.
  void Configure(CURL* h) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A fetch given up (time limit, stop) must not then wait for a stuck DNS
    // lookup; its resolver thread is left to end by itself.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &resolverStart);
    curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &hop);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max<std::int64_t>(1, client.options.ConnectTimeout.count())));
    if (client.share) curl_easy_setopt(h, CURLOPT_SHARE, client.share.get());
    if (!client.options.DohUrl.empty())
      curl_easy_setopt(h, CURLOPT_DOH_URL, client.options.DohUrl.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, client.ca.File.empty() ? nullptr : client.ca.File.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, client.ca.Path.empty() ? nullptr : client.ca.Path.c_str());
  }

  ~Impl() {
    plain.clear();
    failedPlain.reset();
    // The easy handle goes first: the multi handle owns the connections.
    easy.reset();
    multi.reset();
    if (wakeFd >= 0) close(wakeFd);
  }

  enum class Interrupt { kNone, kStopped, kDeadline, kTlsTimeout };

  struct HopOutcome {
    CURLcode Code = CURLE_OK;
    Interrupt Why = Interrupt::kNone;
    // The handle whose transfer failed, for its details; null when the
    // failure is one of our own reading of a plain connection.
    CURL* Handle = nullptr;
    long OsErrno = 0;  // with a null Handle
  };

  // The request's header fields as libcurl takes them. Most requests of a
  // session carry the same ones, so the list is rebuilt only when they change.
  // It stays owned here while the handle points at it.
  curl_slist* HeaderList(std::string_view userAgent, const std::string& referer, bool proxied) {
    FieldsKey& k = fieldsKey;
    if (fields && k.UserAgent == userAgent && k.Referer == referer && k.Gzip == hop.GzipRequested &&
        k.Proxied == proxied) {
      return fields.get();
    }
    fields.reset();
    k = FieldsKey{std::string(userAgent), referer, hop.GzipRequested, proxied};
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(fields.get(), line.c_str());
      if (next != nullptr) {
        (void)fields.release();
        fields.reset(next);
      }
    };
    add("Accept:");  // libcurl's default; we send none
    if (proxied) add("Proxy-Connection:");
    if (!userAgent.empty()) {
      if (TrimOws(userAgent).empty()) {
        add("User-Agent;");  // only blanks: an empty value
      } else {
        add("User-Agent: " + std::string(userAgent));
      }
    }
    if (!referer.empty()) add("Referer: " + referer);
    if (hop.GzipRequested) add("Accept-Encoding: gzip");
    return fields.get();
  }

  // Sends one request and runs it to its end (or until interrupted).
  // host is url's host in its wire form.
  HopOutcome Run(const urlutil::Url& url, const std::string& host, const std::string& proxy,
                 const std::string& referer, const Request& req, Clock::time_point deadline,
                 bool hasDeadline, const std::stop_token& stop) {
    errbuf[0] = '\0';
    hop.Reset(req);
    if (const std::optional<int> port = PlainPort(url, host, proxy)) {
      return RunPlain(url, host, *port, referer, req, deadline, hasDeadline, stop);
    }
    return RunCurl(url, host, proxy, referer, req, deadline, hasDeadline, stop);
  }

  // The port of a request we speak HTTP/1.1 for ourselves: plain http, no
  // proxy, no credentials in the URL, a host libcurl would not rewrite.
  // Everything else goes through libcurl's transfer.
  static std::optional<int> PlainPort(const urlutil::Url& url, const std::string& host,
                                      const std::string& proxy) {
    if (url.Scheme != "http" || !proxy.empty() || url.HasUser) return std::nullopt;
    if (host.find('%') != std::string::npos) return std::nullopt;  // an IPv6 zone
    const std::string_view written = urlutil::Port(url);
    if (written.empty()) return 80;
    if (written.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : written) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
  }

  HopOutcome RunCurl(const urlutil::Url& url, const std::string& host, const std::string& proxy,
                     const std::string& referer, const Request& req, Clock::time_point deadline,
                     bool hasDeadline, const std::stop_token& stop) {
    CURL* h = easy.get();

    // libcurl connects to, names in Host and SNI, and tunnels to the host
    // of this URL; the request-target is set on its own.
    const std::string authority = Authority(host, url);
    const std::string originText =
        url.Scheme + "://" + (url.HasUser ? url.User + "@" : "") + authority + "/";
    std::string target = RequestTarget(url);
    if (url.Scheme == "http" && (proxy.starts_with("http:") || proxy.starts_with("https:"))) {
      // A plain request through an HTTP proxy names the whole URL (absolute
      // form); through a SOCKS tunnel it is the origin's own request.
      target = url.Scheme + "://" + authority + target;
    }
    curl_easy_setopt(h, CURLOPT_URL, originText.c_str());
    curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    if (hop.Head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(h, CURLOPT_HTTPHEADER, HeaderList(req.UserAgent, referer, !proxy.empty()));

    const bool tls = url.Scheme == "https" || proxy.starts_with("https:");
    return Drive(multi.get(), h, tls, false, deadline, hasDeadline, stop);
  }

  // Runs the transfer of h, already set up, to its end (or until interrupted).
  HopOutcome Drive(CURLM* m, CURL* h, bool tls, bool keepAdded, Clock::time_point deadline,
                   bool hasDeadline, const std::stop_token& stop) {
    HopOutcome out;
    out.Handle = h;
    curl_multi_add_handle(m, h);
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    std::optional<Clock::time_point> handshakeStart;
    bool done = false;
    while (!done) {
      int running = 0;
      curl_multi_perform(m, &running);
      if (whileWaiting) std::exchange(whileWaiting, nullptr)();
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
          out.Code = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (stop.stop_requested()) {
        out.Why = Interrupt::kStopped;
        break;
      }
      const Clock::time_point now = Clock::now();
      if (hasDeadline && now >= deadline) {
        out.Why = Interrupt::kDeadline;
        break;
      }
      auto wait = std::chrono::milliseconds(1000);
      if (hasDeadline) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
      if (tls && hop.Socket != CURL_SOCKET_BAD && !hop.HeadersDone) {
        // libcurl bounds connecting and the handshake together; the handshake
        // alone has its own, shorter bound, counted from the TCP connection.
        curl_off_t ready = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready == 0) {
          if (!handshakeStart && socketConnected(hop.Socket)) handshakeStart = now;
          if (handshakeStart) {
            const auto handshakeEnd = *handshakeStart + client.options.TlsHandshakeTimeout;
            if (now >= handshakeEnd) {
              out.Why = Interrupt::kTlsTimeout;
              break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(handshakeEnd - now));
          } else {
            wait = std::min(wait, std::chrono::milliseconds(50));
          }
        }
      }
      curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)),
                      nullptr);
    }
    // A connection opened for our own use stays with its handle.
    if (!keepAdded) curl_multi_remove_handle(m, h);
    return out;
  }

  // A plain connection of ours: libcurl opened it (and closes it), we speak
  // on its socket.
  struct PlainConn {
    std::string Key;  // host:port
    std::unique_ptr<CURLM, MultiDeleter> Multi;
    std::unique_ptr<CURL, EasyDeleter> Easy;
    curl_socket_t Fd = CURL_SOCKET_BAD;

    PlainConn() = default;
    PlainConn(const PlainConn&) = delete;
    PlainConn& operator=(const PlainConn&) = delete;
    ~PlainConn() {
      if (Multi && Easy) curl_multi_remove_handle(Multi.get(), Easy.get());
      Easy.reset();
      Multi.reset();
    }
  };

  // Opens a connection to url's host and port through libcurl, which looks the
  // name up (sharing the client's cache), connects and reports failures as for
  // any transfer.
  HopOutcome Connect(PlainConn& c, const std::string& origin, Clock::time_point deadline,
                     bool hasDeadline, const std::stop_token& stop) {
    c.Multi.reset(curl_multi_init());
    c.Easy.reset(curl_easy_init());
    if (!c.Multi || !c.Easy) return HopOutcome{.Code = CURLE_FAILED_INIT};
    CURL* h = c.Easy.get();
    Configure(h);
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_URL, origin.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    HopOutcome out = Drive(c.Multi.get(), h, false, true, deadline, hasDeadline, stop);
    if (out.Why == Interrupt::kNone && out.Code == CURLE_OK) {
      curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &c.Fd);
      if (c.Fd == CURL_SOCKET_BAD) out.Code = CURLE_COULDNT_CONNECT;
    }
    return out;
  }

  // The request head as libcurl would write it for our header list.
  void PlainRequest(const urlutil::Url& url, const std::string& host, int port,
                    const std::string& referer, const Request& req) {
    std::string& r = requestText;
    r.clear();
    r += hop.Head ? "HEAD " : "GET ";
    r += RequestTarget(url);
    r += " HTTP/1.1\r\nHost: ";
    r += host;
    if (port != 80) {
      r += ':';
      r += std::to_string(port);
    }
    r += "\r\n";
    if (!req.UserAgent.empty()) {
      if (TrimOws(req.UserAgent).empty()) {
        r += "User-Agent:\r\n";  // only blanks: an empty value
      } else {
        r += "User-Agent: ";
        r += req.UserAgent;
        r += "\r\n";
      }
    }
    if (!referer.empty()) {
      r += "Referer: ";
      r += referer;
      r += "\r\n";
    }
    if (hop.GzipRequested) r += "Accept-Encoding: gzip\r\n";
    r += "\r\n";
  }

  HopOutcome RunPlain(const urlutil::Url& url, const std::string& host, int port,
                      const std::string& referer, const Request& req, Clock::time_point deadline,
                      bool hasDeadline, const std::stop_token& stop) {
    failedPlain.reset();
    if (woken.exchange(false)) {
      std::uint64_t count = 0;
      (void)!read(wakeFd, &count, sizeof count);
    }
    std::stop_callback wake(stop, [this] {
      woken.store(true);
      const std::uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    });
    PlainRequest(url, host, port, referer, req);
    std::string key = host + ":" + std::to_string(port);

    // The most recently used connection is last.
    auto found =
        std::find_if(plain.begin(), plain.end(), [&](const auto& c) { return c->Key == key; });
    std::unique_ptr<PlainConn> conn;
    if (found != plain.end()) {
      conn = std::move(*found);
      plain.erase(found);
    }
    for (;;) {
      const bool reused = conn != nullptr;
      if (!reused) {
        conn = std::make_unique<PlainConn>();
        conn->Key = std::move(key);
        const std::string origin = "http://" + Authority(host, url) + "/";
        HopOutcome out = Connect(*conn, origin, deadline, hasDeadline, stop);
        if (out.Why != Interrupt::kNone || out.Code != CURLE_OK) {
          failedPlain = std::move(conn);  // its handle has the failure's details
          return out;
        }
      }
      const PlainOutcome r = Exchange(conn->Fd, requestText, hop, readBuffer, deadline, hasDeadline,
                                      wakeFd, whileWaiting);
      readBuffer.Clear();
      if (r.Reusable) {
        if (plain.size() >= kMaxPlainConns) plain.erase(plain.begin());
        plain.push_back(std::move(conn));
      } else if (reused && r.Why == PlainOutcome::End::kFailed && r.NoResponseBegun) {
        // The idle connection was closed as the request went out, or held
        // leftovers of an earlier answer (what libcurl's check before reuse
        // caught): GET and HEAD are sent once more, on a new connection.
        key = std::move(conn->Key);
        conn.reset();
        hop.Reset(req);
        continue;
      }
      HopOutcome out;
      switch (r.Why) {
        case PlainOutcome::End::kDone:
          break;
        case PlainOutcome::End::kStopped:
          out.Why = Interrupt::kStopped;
          break;
        case PlainOutcome::End::kDeadline:
          out.Why = Interrupt::kDeadline;
          break;
        case PlainOutcome::End::kFailed:
          out.Code = r.Code;
          out.OsErrno = r.OsErrno;
          break;
      }
      return out;
    }
  }

  // The cause of a transfer that libcurl ended with an error of its own.
  std::string CurlCause(const HopOutcome& out, const urlutil::Url& url, const std::string& host,
                        const std::string& proxy) {
    CURL* h = out.Handle;
    const CURLcode code = out.Code;
    TransferFailure f;
    f.Code = code;
    f.Detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    f.OsErrno = out.OsErrno;
    if (h != nullptr) curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &f.OsErrno);
    f.Host = host;
    f.HostPort = hostPort(host, url);
    f.ViaProxy = !proxy.empty();
    f.CaStore = client.ca.Description;
    if (code == CURLE_COULDNT_CONNECT && h != nullptr) {
      char* ip = nullptr;
      long port = 0;
      curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
      curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
      if (ip != nullptr && *ip != '\0' && port > 0) {
        const std::string addr(ip);
        f.Peer = addr.find(':') != std::string::npos ? "[" + addr + "]" : addr;
        f.Peer += ":" + std::to_string(port);
      }
    }
    return TransferCause(f);
  }

  static constexpr std::size_t kMaxPlainConns = 8;

  Client::Impl& client;
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  // Idle plain connections, the most recently used last; and the one whose
  // opening failed last, kept for its handle's details.
  std::vector<std::unique_ptr<PlainConn>> plain;
  std::unique_ptr<PlainConn> failedPlain;
  ReadBuffer readBuffer;
  std::string requestText;
  // The fetch's WhileWaiting, emptied once run.
  std::function<void()> whileWaiting;
  // Readable once a stop was requested during a plain exchange; woken says a
  // count is to be taken from it before the next one.
  int wakeFd = -1;
  std::atomic<bool> woken{false};
  char errbuf[CURL_ERROR_SIZE] = {};
  Hop hop;
  // What the header list in fields was built from.
  struct FieldsKey {
    std::string UserAgent;
    std::string Referer;
    bool Gzip = false;
    bool Proxied = false;
  };
  FieldsKey fieldsKey;
  SlistPtr fields;
};

Session::Session(Client& client) : impl_(std::make_unique<Impl>(*client.impl_)) {}
Session::~Session() = default;

FetchResult Session::Fetch(const Request& request, std::stop_token stop) {
  Impl& s = *impl_;
  s.whileWaiting = request.WhileWaiting;
  // Not run in this fetch, it must not run in a later one.
  struct ClearHook {
    std::function<void()>& Hook;
    ~ClearHook() { Hook = nullptr; }
  } clearHook{s.whileWaiting};
  const Method method = request.Method;
  const auto timeout = s.client.options.Timeout;
  const Clock::time_point start = Clock::now();
  // A limit too long to add to the clock is as good as none.
  const bool hasDeadline = timeout.count() > 0 && std::chrono::duration_cast<Clock::duration>(
                                                      timeout) < Clock::time_point::max() - start;
  const Clock::time_point deadline =
      hasDeadline ? start + std::chrono::duration_cast<Clock::duration>(timeout)
                  : Clock::time_point::max();

  FetchResult result;
  auto [parsed, parseErr] = urlutil::Parse(request.Url);
  if (parseErr) {
    // No request is formed, so the failure is the parser's own message.
    result.Err = std::move(parseErr);
    return result;
  }
  urlutil::Url current = std::move(parsed);
  std::string referer;

  for (int sent = 0;;) {
    // Only a failure shows the URL, so it is written out only then.
    auto shown = [&current] { return urlutil::Redacted(current); };
    if (current.Scheme != "http" && current.Scheme != "https") {
      result.Err = FetchFailure(method, shown(), UnsupportedScheme(current.Scheme));
      return result;
    }
    if (hasBadHeaderByte(request.UserAgent)) {
      result.Err = FetchFailure(method, shown(), kBadUserAgent);
      return result;
    }
    if (current.Host.empty()) {
      result.Err = FetchFailure(method, shown(), kNoHost);
      return result;
    }
    if (!s.multi || !s.easy) {
      result.Err = FetchFailure(method, shown(), kNoHandle);
      return result;
    }
    const WireHost host = AsciiHost(current);
    if (host.Err) {
      result.Err = FetchFailure(method, shown(), host.Err->Message);
      return result;
    }
    ProxyChoice proxy = s.client.proxies.ForUrl(current, host.Name);
    if (proxy.Err) {
      result.Err = FetchFailure(method, shown(), proxy.Err->Message);
      return result;
    }
    // Through a proxy the proxy looks names up, and is asked every time.
    const bool direct = proxy.Proxy.empty();
    if (direct) {
      if (std::optional<std::string> failed = s.client.failedLookups.Find(host.Name)) {
        result.Err = FetchFailure(method, shown(), *failed);
        return result;
      }
    }
    if (stop.stop_requested()) {
      result.Err = FetchFailure(method, shown(), kCanceled);
      return result;
    }
    if (hasDeadline && Clock::now() >= deadline) {
      result.Err = FetchFailure(method, shown(), kAwaitingHeaders);
      return result;
    }

    const Impl::HopOutcome out =
        s.Run(current, host.Name, proxy.Proxy, referer, request, deadline, hasDeadline, stop);
    ++sent;
    Hop& hop = s.hop;

    std::optional<std::string> cause;  // why the transfer ended early, if it did
    switch (out.Why) {
      case Impl::Interrupt::kStopped:
        cause = std::string(kCanceled);
        break;
      case Impl::Interrupt::kDeadline:
        cause = std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
        break;
      case Impl::Interrupt::kTlsTimeout:
        cause = std::string(kTlsHandshakeTimeout);
        break;
      case Impl::Interrupt::kNone:
        if (out.Code == CURLE_OK) break;
        if (hop.Stopped != Hop::Stop::kNone && out.Code == CURLE_WRITE_ERROR) {
          if (hop.Stopped == Hop::Stop::kSkipBody || hop.Stopped == Hop::Stop::kTruncated) break;
          cause = hop.StopCause;
          break;
        }
        if (out.Code == CURLE_OPERATION_TIMEDOUT && hasDeadline && Clock::now() >= deadline) {
          cause = std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
          break;
        }
        cause = s.CurlCause(out, current, host.Name, proxy.Proxy);
        break;
    }
    if (!cause && hop.Keep && hop.Gzip && hop.Gz.Unfinished() && !hop.Truncated) {
      cause = std::string(kUnexpectedEof);
    }

    if (!hop.HeadersDone) {
      // A resolver that runs out of time fails the same way every time, and
      // costs the whole wait each time: it is remembered as a failure too.
      const bool lookupFailed =
          out.Why == Impl::Interrupt::kNone && out.Code == CURLE_COULDNT_RESOLVE_HOST;
      const bool lookupTimedOut =
          hop.LookupStarted && hop.Socket == CURL_SOCKET_BAD &&
          (out.Why == Impl::Interrupt::kDeadline ||
           (out.Why == Impl::Interrupt::kNone && out.Code == CURLE_OPERATION_TIMEDOUT));
      if (direct && cause && (lookupFailed || lookupTimedOut)) {
        s.client.failedLookups.Remember(host.Name, *cause);
      }
      result.Err = FetchFailure(method, shown(), cause ? *cause : kNoResponse);
      return result;
    }

    if (!hop.Redirect) {
      Response& r = result.Resp;
      r.StatusCode = hop.Status;
      r.Status = std::move(hop.StatusLine);
      r.Proto = std::move(hop.Proto);
      r.Headers = std::move(hop.Headers);
      r.Url = urlutil::String(current);
      if (hop.Keep) {
        r.Body = std::move(hop.Body);
        r.BodyTruncated = hop.Truncated;
        if (cause) r.BodyError = Error{*cause};
      }
      hop.Body = std::string();
      return result;
    }

    RedirectStep step =
        FollowRedirect(method, shown(), current, host.Name, hop.Headers.Get("Location"), sent);
    if (step.Err) {
      result.Err = std::move(step.Err);
      return result;
    }
    referer = std::move(step.Referer);
    current = std::move(step.Next);
  }
}

}  // namespace sitegauge::http
