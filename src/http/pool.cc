#include "http/pool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "http/fields.h"
#include "http/wire.h"

namespace sitegauge::http {

// A plain connection of ours: libcurl opened it (and closes it), we speak
// on its socket.
struct PlainPool::Conn {
  std::string Key;  // host:port
  MultiPtr Multi;
  EasyPtr Easy;
  curl_socket_t Fd = CURL_SOCKET_BAD;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (Multi && Easy) curl_multi_remove_handle(Multi.get(), Easy.get());
    Easy.reset();
    Multi.reset();
  }
};

PlainPool::PlainPool(Transfer& transfer)
    : transfer_(transfer), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PlainPool::~PlainPool() {
  idle_.clear();
  failed_.reset();
  if (wakeFd_ >= 0) close(wakeFd_);
}

std::optional<int> PlainPool::PortFor(const urlutil::Url& url, const std::string& host,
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

// Opens a connection to url's host and port through libcurl, which looks the
// name up (sharing the client's cache), connects and reports failures as for
// any transfer.
HopOutcome PlainPool::Connect(Conn& c, const std::string& origin, const Limits& limits,
                              std::function<void()>& whileWaiting) {
  c.Multi.reset(curl_multi_init());
  c.Easy.reset(curl_easy_init());
  if (!c.Multi || !c.Easy) return HopOutcome{.Code = CURLE_FAILED_INIT};
  CURL* h = c.Easy.get();
  transfer_.Configure(h);
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_URL, origin.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  HopOutcome out = transfer_.Drive(c.Multi.get(), h, false, true, limits, whileWaiting);
  if (out.Why == Interrupt::kNone && out.Code == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &c.Fd);
    if (c.Fd == CURL_SOCKET_BAD) out.Code = CURLE_COULDNT_CONNECT;
  }
  return out;
}

void PlainPool::WriteRequest(const urlutil::Url& url, const std::string& host, int port,
                             const std::string& referer, const Hop& hop) {
  std::string& r = requestText_;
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
  for (const RequestField& f :
       FieldsOfRequest(hop.Req->UserAgent, referer, hop.Cookie, hop.GzipRequested)) {
    r += f.Name;
    r += f.Value.empty() ? ":" : ": ";
    r += f.Value;
    r += "\r\n";
  }
  r += "\r\n";
}

HopOutcome PlainPool::Run(const urlutil::Url& url, const std::string& host, int port,
                          const std::string& referer, Hop& hop, const Limits& limits, bool fresh,
                          std::function<void()>& whileWaiting) {
  failed_.reset();
  if (woken_.exchange(false)) {
    std::uint64_t count = 0;
    (void)!read(wakeFd_, &count, sizeof count);
  }
  std::stop_callback wake(limits.Stop, [this] {
    woken_.store(true);
    const std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  });
  WriteRequest(url, host, port, referer, hop);
  std::string key = host + ":" + std::to_string(port);

  // The most recently used connection is last.
  auto found =
      std::find_if(idle_.begin(), idle_.end(), [&](const auto& c) { return c->Key == key; });
  std::unique_ptr<Conn> conn;
  if (found != idle_.end() && !fresh) {
    // One that holds bytes nobody asked for, or that the server has closed,
    // is not used again.
    if (IdleConnectionClean((*found)->Fd)) conn = std::move(*found);
    idle_.erase(found);
  }
  const bool reused = conn != nullptr;
  if (!reused) {
    conn = std::make_unique<Conn>();
    conn->Key = std::move(key);
    const std::string origin = "http://" + Authority(host, url) + "/";
    HopOutcome out = Connect(*conn, origin, limits, whileWaiting);
    if (out.Why != Interrupt::kNone || out.Code != CURLE_OK) {
      failed_ = std::move(conn);  // its handle has the failure's details
      return out;
    }
  }
  const ExchangeLimits exchangeLimits{.Deadline = limits.Deadline,
                                      .HasDeadline = limits.HasDeadline,
                                      .Stop = limits.Stop,
                                      .WakeFd = wakeFd_};
  const PlainOutcome r =
      Exchange(conn->Fd, requestText_, hop, readBuffer_, exchangeLimits, whileWaiting);
  readBuffer_.Clear();
  if (r.Reusable) {
    if (idle_.size() >= kMaxConns) idle_.erase(idle_.begin());
    idle_.push_back(std::move(conn));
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
      // The idle connection was closed as the request went out, or held
      // bytes that are no answer (leftovers of an earlier one, what
      // libcurl's check before reuse caught).
      if (reused && r.NoResponseBegun) out.Again = Resend::kStaleConnection;
      break;
  }
  return out;
}

}  // namespace sitegauge::http
