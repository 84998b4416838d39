// libcurl's side of the client: the whole transfer of every request that is
// not plain http spoken by us (HTTPS and HTTP/2, requests through a proxy,
// URLs with credentials), and what every handle needs, plain connections'
// included (name lookup, connecting, the certificates trusted).
// A CurlShare is thread-safe and shared by a Client's sessions; a Transfer
// belongs to one Session and is used by its thread only.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/hop.h"
#include "http/options.h"
#include "http/retry.h"
#include "urlutil/url.h"

namespace sitegauge::http {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// Why a request ended before its transfer did.
enum class Interrupt { kNone, kStopped, kDeadline, kTlsTimeout };

// How one request of a fetch ended, on either path.
struct HopOutcome {
  CURLcode Code = CURLE_OK;
  Interrupt Why = Interrupt::kNone;
  // The handle whose transfer failed, for its details; null when the
  // failure is one of our own reading of a plain connection.
  CURL* Handle = nullptr;
  long OsErrno = 0;  // with a null Handle
  // The path found the request unanswered in a way a new connection mends
  // (kStaleConnection, kUnprocessed); kNone otherwise.
  Resend Again = Resend::kNone;
};

// When a fetch must end: its deadline (none when hasDeadline is false) and
// a stop request.
struct Limits {
  std::chrono::steady_clock::time_point Deadline;
  bool HasDeadline = false;
  std::stop_token Stop;
};

// What the handles of a Client share: libcurl's DNS cache and TLS sessions,
// the certificates trusted, the bounds on connecting. libcurl must be
// initialised first.
class CurlShare {
 public:
  // certFile, certDir: SSL_CERT_FILE and SSL_CERT_DIR, "" when unset.
  CurlShare(const ClientOptions& options, const std::string& certFile, const std::string& certDir);
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  const ClientOptions& Options() const { return options_; }

 private:
  friend class Transfer;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* p);
  static void Unlock(CURL*, curl_lock_data data, void* p);

  // libcurl's callback for each new TLS context (p: this share). The bundle
  // file is read on the first one and kept, so that a run reads it once,
  // however many connections it opens: each context gets a store of its own
  // filled from the certificates kept, and the hashed directories, which
  // OpenSSL reads one certificate at a time as a chain needs it.
  static CURLcode OnSslContext(CURL*, void* sslCtx, void* p);
  // Reads the bundle file on the first call. Why the trusted roots cannot
  // be used, in libcurl's words for it; "" when they can.
  [[nodiscard]] const std::string& Roots() const;

  const ClientOptions& options_;
  // Where certificates are verified from: a bundle file and hashed
  // directories (colon-separated), each empty when there is none, and a
  // description of both for a certificate failure's message.
  std::string caFile_;
  std::string caPath_;
  std::string caDescription_;
  CURLSH* share_ = nullptr;
  // One lock per kind of shared data (DNS cache, TLS sessions, the share itself).
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  // The bundle's certificates, read once by whichever thread makes the
  // first TLS context; unchanged after, and never handed to a connection,
  // so that it is read from every thread without a lock.
  mutable std::once_flag rootsOnce_;
  mutable X509_STORE* roots_ = nullptr;
  mutable std::string rootsError_;  // "" when the bundle was read
};

// One session's libcurl handles: the transfer it sends requests through,
// the connections libcurl keeps for it, and the error text of the last one.
// Its callbacks write into hop.
class Transfer {
 public:
  Transfer(const CurlShare& share, Hop& hop);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The handles were made; no request can be sent otherwise.
  [[nodiscard]] bool Ready() const { return multi_ && easy_; }

  // Gives h the options every handle of the session has.
  void Configure(CURL* h);

  // Forgets the last request's error text.
  void ClearError() { errbuf_[0] = '\0'; }

  // Sends the request that hop was reset for and runs it to its end (or
  // until interrupted). host is url's host in its wire form; proxy the
  // proxy's URL, empty for none; fresh: on a new connection. A stream that
  // a reused HTTP/2 connection's GOAWAY left unprocessed ends it with
  // Resend::kUnprocessed.
  HopOutcome Run(const urlutil::Url& url, const std::string& host, const std::string& proxy,
                 const std::string& referer, const Limits& limits, bool fresh,
                 std::function<void()>& whileWaiting);

  // Runs the transfer of h, already set up, on m to its end (or until
  // interrupted). keepAdded: h stays on m afterwards, as a connection
  // opened for our own use must.
  HopOutcome Drive(CURLM* m, CURL* h, bool tls, bool keepAdded, const Limits& limits,
                   std::function<void()>& whileWaiting);

  // The cause of a transfer that libcurl ended with an error of its own.
  [[nodiscard]] std::string Cause(const HopOutcome& out, const urlutil::Url& url,
                                  const std::string& host, const std::string& proxy) const;

 private:
  struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  // What the header list in fields_ was built from.
  struct FieldsKey {
    std::string UserAgent;
    std::string Referer;
    std::string Cookie;
    bool Gzip = false;
    bool Proxied = false;
  };

  // The request's header fields as libcurl takes them, rebuilt only when
  // they change (most requests of a session carry the same ones). It stays
  // owned here while the handle points at it.
  curl_slist* HeaderList(std::string_view userAgent, const std::string& referer, bool proxied);

  // libcurl's HTTP/2 layer refused a header block over its own bound, before
  // any line of it reached us, and says only that a callback failed.
  [[nodiscard]] bool HeaderBlockRefused(const HopOutcome& out) const;

  // The transfer failed on a reused HTTP/2 connection before any of its
  // answer came: its stream may have been one the server never processed.
  [[nodiscard]] bool UnprocessedOnReuse(const HopOutcome& out) const;

  // libcurl's callback once the request's connection is made or reused,
  // while its TLS session can still be asked which protocol it chose.
  static int OnConnection(void* p, char*, char*, int, int);

  const CurlShare& share_;
  Hop& hop_;
  MultiPtr multi_;
  EasyPtr easy_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  FieldsKey fieldsKey_;
  std::unique_ptr<curl_slist, SlistDeleter> fields_;
};

}  // namespace sitegauge::http
