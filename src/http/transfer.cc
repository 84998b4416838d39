#include "http/transfer.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "http/fields.h"
#include "http/messages.h"
#include "http/wire.h"

namespace sitegauge::http {
namespace {

using Clock = std::chrono::steady_clock;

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

// The TLS handshake of h's connection chose HTTP/2 (ALPN "h2"). libcurl
// hands out the TLS session only while the connection lives.
bool negotiatedHttp2(CURL* h) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_OPENSSL || tls->internals == nullptr) {
    return false;
  }
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(tls->internals), &proto, &len);
  return std::string_view(reinterpret_cast<const char*>(proto), len) == "h2";
}

// host (its wire form) and the port, the scheme's default when none is written.
std::string hostPort(std::string_view host, const urlutil::Url& u) {
  std::string port(urlutil::Port(u));
  if (port.empty()) port = u.Scheme == "https" ? "443" : "80";
  return std::string(host) + ":" + port;
}

}  // namespace

// ---------------------------------------------------------------------------
// CurlShare

// SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL's default paths read them: each,
// when set, takes the place of the system's bundle file or hashed directory.
CurlShare::CurlShare(const ClientOptions& options, const std::string& certFile,
                     const std::string& certDir)
    : options_(options) {
  std::string systemFile;
  std::string systemPath;
  if (EasyPtr probe(curl_easy_init()); probe) {
    char* v = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &v) == CURLE_OK && v != nullptr) {
      systemFile = v;
    }
    v = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &v) == CURLE_OK && v != nullptr) {
      systemPath = v;
    }
  }
  caFile_ = certFile.empty() ? systemFile : certFile;
  caPath_ = certDir.empty() ? systemPath : certDir;
  caDescription_ = TrustedRoots(!certFile.empty(), caFile_, !certDir.empty(), caPath_);

  share_ = curl_share_init();
  if (share_ != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

CurlShare::~CurlShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
  X509_STORE_free(roots_);
}

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
  static_cast<CurlShare*>(p)->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* p) {
  static_cast<CurlShare*>(p)->locks_[static_cast<std::size_t>(data)].unlock();
}

const std::string& CurlShare::Roots() const {
  std::call_once(rootsOnce_, [this] {
    roots_ = X509_STORE_new();
    if (roots_ == nullptr) {
      rootsError_ = "out of memory";
    } else if (!caFile_.empty() && X509_STORE_load_file(roots_, caFile_.c_str()) != 1) {
      rootsError_ = "error setting certificate file: " + caFile_;
    } else if (X509_STORE* probe = X509_STORE_new(); probe != nullptr) {
      // Naming the directories reads nothing yet; it fails only on a list
      // OpenSSL cannot take, and then does for every connection.
      if (!caPath_.empty() && X509_STORE_load_path(probe, caPath_.c_str()) != 1) {
        rootsError_ = "error setting certificate path: " + caPath_;
      }
      X509_STORE_free(probe);
    }
  });
  return rootsError_;
}

CURLcode CurlShare::OnSslContext(CURL*, void* sslCtx, void* p) {
  const auto* share = static_cast<const CurlShare*>(p);
  if (!share->Roots().empty()) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  // Taking a certificate into a store counts a reference; nothing is parsed.
  STACK_OF(X509_OBJECT)* kept = X509_STORE_get0_objects(share->roots_);
  for (int i = 0; i < sk_X509_OBJECT_num(kept); ++i) {
    X509_OBJECT* o = sk_X509_OBJECT_value(kept, i);
    if (X509_OBJECT_get_type(o) == X509_LU_X509) {
      X509_STORE_add_cert(store, X509_OBJECT_get0_X509(o));
    } else if (X509_OBJECT_get_type(o) == X509_LU_CRL) {
      X509_STORE_add_crl(store, X509_OBJECT_get0_X509_CRL(o));
    }
  }
  if (!share->caPath_.empty() && X509_STORE_load_path(store, share->caPath_.c_str()) != 1) {
    X509_STORE_free(store);
    return CURLE_OUT_OF_MEMORY;
  }
  // As libcurl sets them on a store it fills: a chain is built from the
  // trusted certificates first, and a trusted intermediate is an anchor.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

// ---------------------------------------------------------------------------
// Transfer

Transfer::Transfer(const CurlShare& share, Hop& hop) : share_(share), hop_(hop) {
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return;
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 8L);
  Configure(easy_.get());
  curl_easy_setopt(easy_.get(), CURLOPT_PREREQFUNCTION, &Transfer::OnConnection);
  curl_easy_setopt(easy_.get(), CURLOPT_PREREQDATA, this);
}

int Transfer::OnConnection(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  t->hop_.Http2 = negotiatedHttp2(t->easy_.get());
  return CURL_PREREQFUNC_OK;
}

Transfer::~Transfer() {
  // The easy handle goes first: the multi handle owns the connections.
  easy_.reset();
  multi_.reset();
}

void Transfer::Configure(CURL* h) {
  const ClientOptions& options = share_.options_;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A fetch given up (time limit, stop) must not then wait for a stuck DNS
  // lookup; its resolver thread is left to end by itself.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop_);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop_);
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &resolverStart);
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &hop_);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, options.ConnectTimeout.count())));
  if (share_.share_ != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share_.share_);
  if (!options.DohUrl.empty()) curl_easy_setopt(h, CURLOPT_DOH_URL, options.DohUrl.c_str());
  // The trusted roots come from OnSslContext alone, for the origin and an
  // https proxy alike; libcurl reads no file of its own, and keeps no store
  // of its own to put in place of ours.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlShare::OnSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<CurlShare*>(&share_));
}

curl_slist* Transfer::HeaderList(std::string_view userAgent, const std::string& referer,
                                 bool proxied) {
  FieldsKey& k = fieldsKey_;
  if (fields_ && k.UserAgent == userAgent && k.Referer == referer && k.Cookie == hop_.Cookie &&
      k.Gzip == hop_.GzipRequested && k.Proxied == proxied) {
    return fields_.get();
  }
  fields_.reset();
  k = FieldsKey{std::string(userAgent), referer, hop_.Cookie, hop_.GzipRequested, proxied};
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(fields_.get(), line.c_str());
    if (next != nullptr) {
      (void)fields_.release();
      fields_.reset(next);
    }
  };
  add("Accept:");  // libcurl's default; we send none
  if (proxied) add("Proxy-Connection:");
  for (const RequestField& f :
       FieldsOfRequest(userAgent, referer, hop_.Cookie, hop_.GzipRequested)) {
    // "Name;" is how libcurl is told to send a field with an empty value.
    add(f.Value.empty() ? std::string(f.Name) + ";"
                        : std::string(f.Name) + ": " + std::string(f.Value));
  }
  return fields_.get();
}

HopOutcome Transfer::Run(const urlutil::Url& url, const std::string& host, const std::string& proxy,
                         const std::string& referer, const Limits& limits, bool fresh,
                         std::function<void()>& whileWaiting) {
  CURL* h = easy_.get();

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
  if (hop_.Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  curl_easy_setopt(h, CURLOPT_HTTPHEADER, HeaderList(hop_.Req->UserAgent, referer, !proxy.empty()));

  const bool tls = url.Scheme == "https" || proxy.starts_with("https:");
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  HopOutcome out = Drive(multi_.get(), h, tls, false, limits, whileWaiting);
  // An HTTP/2 server that says GOAWAY has not processed the streams above
  // the last one it names (RFC 9113 section 6.8), and libcurl fails such a
  // stream as a framing error.
  if (UnprocessedOnReuse(out)) out.Again = Resend::kUnprocessed;
  if (HeaderBlockRefused(out)) {
    hop_.Stopped = Hop::Stop::kHeadersTooLarge;
    hop_.StopCause = HeadersTooLarge(kMaxHttp2HeaderBytes);
    out.Code = CURLE_WRITE_ERROR;
  }
  return out;
}

bool Transfer::HeaderBlockRefused(const HopOutcome& out) const {
  // Its header callback failing is the only callback failure nghttp2 can
  // report before a line of the head has reached us.
  return out.Why == Interrupt::kNone && out.Code == CURLE_RECV_ERROR && hop_.HeaderBytes == 0 &&
         hop_.Stopped == Hop::Stop::kNone &&
         std::string_view(errbuf_).find("nghttp2_session_mem_recv() returned -902") !=
             std::string_view::npos;
}

bool Transfer::UnprocessedOnReuse(const HopOutcome& out) const {
  if (out.Why != Interrupt::kNone || hop_.HeaderBytes != 0) return false;
  if (out.Code != CURLE_HTTP2 && out.Code != CURLE_HTTP2_STREAM) return false;
  long connects = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &connects);
  return connects == 0;
}

HopOutcome Transfer::Drive(CURLM* m, CURL* h, bool tls, bool keepAdded, const Limits& limits,
                           std::function<void()>& whileWaiting) {
  HopOutcome out;
  out.Handle = h;
  curl_multi_add_handle(m, h);
  std::stop_callback wake(limits.Stop, [m] { curl_multi_wakeup(m); });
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
    if (limits.Stop.stop_requested()) {
      out.Why = Interrupt::kStopped;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (limits.HasDeadline && now >= limits.Deadline) {
      out.Why = Interrupt::kDeadline;
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (limits.HasDeadline) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(limits.Deadline - now));
    }
    if (tls && hop_.Socket != CURL_SOCKET_BAD && !hop_.HeadersDone) {
      // libcurl bounds connecting and the handshake together; the handshake
      // alone has its own, shorter bound, counted from the TCP connection.
      curl_off_t ready = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready);
      if (ready == 0) {
        if (!handshakeStart && socketConnected(hop_.Socket)) handshakeStart = now;
        if (handshakeStart) {
          const auto handshakeEnd = *handshakeStart + share_.options_.TlsHandshakeTimeout;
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
  if (!keepAdded) curl_multi_remove_handle(m, h);
  return out;
}

std::string Transfer::Cause(const HopOutcome& out, const urlutil::Url& url, const std::string& host,
                            const std::string& proxy) const {
  CURL* h = out.Handle;
  const CURLcode code = out.Code;
  TransferFailure f;
  f.Code = code;
  f.Detail = errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(code);
  // libcurl words our callback's refusal as its own; the cause is ours.
  if (code == CURLE_SSL_CACERT_BADFILE && !share_.Roots().empty()) f.Detail = share_.Roots();
  f.OsErrno = out.OsErrno;
  if (h != nullptr) curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &f.OsErrno);
  f.Host = host;
  f.HostPort = hostPort(host, url);
  f.ViaProxy = !proxy.empty();
  f.Http2 = h == easy_.get() && hop_.Http2;
  f.CaStore = share_.caDescription_;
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

}  // namespace sitegauge::http
