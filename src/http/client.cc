#include "http/client.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/strings.h"
#include "http/fields.h"
#include "http/hop.h"
#include "http/host_state.h"
#include "http/messages.h"
#include "http/pool.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/transfer.h"
#include "http/wire.h"
#include "urlutil/url.h"

namespace sitegauge::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long a host whose name lookup failed is taken as failing still: about a
// run's length, and short enough that a resolver's passing trouble is not
// remembered for good.
constexpr std::chrono::seconds kFailedLookupTtl{60};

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

// The variables the client reads, an unset one as "".
std::function<std::string(const char*)> environmentOf(const ClientOptions& options) {
  if (options.Environment) {
    return [&env = *options.Environment](const char* name) {
      const auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
  }
  return [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
}

}  // namespace

struct Client::Impl {
  explicit Impl(ClientOptions o)
      : options(std::move(o)),
        getenv(environmentOf(options)),
        proxies(ProxyConfig::FromEnvironment(getenv)),
        curl(options, getenv("SSL_CERT_FILE"), getenv("SSL_CERT_DIR")) {}

  const ClientOptions options;
  // Read while the client is built, and never after.
  const std::function<std::string(const char*)> getenv;
  const ProxyConfig proxies;
  FailedLookups failedLookups;
  HostStates hosts;
  CurlShare curl;
};

Client::Client(ClientOptions options) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_ = std::make_unique<Impl>(std::move(options));
}

Client::~Client() {
  impl_.reset();
  curl_global_cleanup();
}

// ---------------------------------------------------------------------------
// Session

struct Session::Impl {
  explicit Impl(Client::Impl& c) : client(c), transfer(c.curl, hop), plain(transfer) {}

  // Sends one request and runs it to its end (or until interrupted), on the
  // path its URL takes. host is url's host in its wire form.
  HopOutcome Run(const urlutil::Url& url, const std::string& host, const std::string& proxy,
                 const std::string& referer, const Request& req, const Limits& limits) {
    transfer.ClearError();
    hop.Reset(req);
    if (const std::optional<int> port = PlainPool::PortFor(url, host, proxy)) {
      return plain.Run(url, host, *port, referer, hop, limits, whileWaiting);
    }
    return transfer.Run(url, host, proxy, referer, limits, whileWaiting);
  }

  Client::Impl& client;
  Hop hop;
  Transfer transfer;
  PlainPool plain;
  // The fetch's WhileWaiting, emptied once run.
  std::function<void()> whileWaiting;
  // Origins this session has seen answer, so that the client's table is told
  // once per origin, not on every request.
  std::unordered_set<std::string> answered;
};

Session::Session(Client& client) : impl_(std::make_unique<Impl>(*client.impl_)) {}
Session::~Session() = default;

namespace {

// The origin a request goes to, as the host states know it: the wire host,
// lower-cased, and the port, written or implied.
std::string originKey(const urlutil::Url& url, std::string_view host) {
  std::string key = AsciiLower(host);
  key += ':';
  const std::string_view port = urlutil::Port(url);
  key += port.empty() ? (url.Scheme == "https" ? "443" : "80") : port;
  return key;
}

// A failure of this kind on a host that has answered is taken as passing
// (a restart, a reload): the host took no connection, or reset it before a
// byte of the answer.
enum class Transient { kNo, kConnect, kDropped };

Transient transientKind(const HopOutcome& out, const Hop& hop, bool lookupFailedOrTimedOut) {
  if (out.Why != Interrupt::kNone || hop.HeaderBytes != 0 || lookupFailedOrTimedOut) {
    return Transient::kNo;
  }
  switch (out.Code) {
    case CURLE_COULDNT_CONNECT:
      return Transient::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      // The overall limit and a lookup's are told apart before this: what
      // is left is the bound on opening a connection.
      return Transient::kConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // A reset; a connection closed in order before an answer is one.
      return Transient::kDropped;
    default:
      return Transient::kNo;
  }
}

// A fetch sent again after dropped connections waits no longer than the
// back-off's first steps, on its own: a host that drops one URL's requests
// still answers the others, and is not held up for it.
constexpr std::size_t kDroppedRetries = 2;
// Rounds of waiting for another request's back-off that one fetch sits out.
constexpr int kMaxBackoffRounds = 3;

}  // namespace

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
  HostStates& hosts = s.client.hosts;
  // The limit runs from when a request may go out: a wait for its host is not
  // counted, and a request sent again after a wait has the whole limit anew.
  Limits limits{.Deadline = {}, .HasDeadline = false, .Stop = stop};
  auto startClock = [&](Clock::time_point start) {
    // A limit too long to add to the clock is as good as none.
    limits.HasDeadline = timeout.count() > 0 && std::chrono::duration_cast<Clock::duration>(
                                                    timeout) < Clock::time_point::max() - start;
    limits.Deadline = limits.HasDeadline
                          ? start + std::chrono::duration_cast<Clock::duration>(timeout)
                          : Clock::time_point::max();
  };
  startClock(Clock::now());

  FetchResult result;
  auto [parsed, parseErr] = urlutil::Parse(request.Url);
  if (parseErr) {
    // No request is formed, so the failure is the parser's own message.
    result.Err = std::move(parseErr);
    return result;
  }
  urlutil::Url current = std::move(parsed);
  std::string referer;

  int laterTries = 0;           // answers that asked to come back later
  std::size_t backoffStep = 0;  // the next wait of this fetch's back-off
  Clock::time_point backoffStart;
  bool probing = false;  // this fetch backs off for its host, which others wait for
  int rounds = 0;
  bool renew = false;  // the next request is a new try: its limit starts afresh
  std::string origin;
  // A prober whose fetch ends another way hands its host back.
  struct EndProbe {
    HostStates& Hosts;
    bool& Probing;
    std::string& Origin;
    ~EndProbe() {
      if (Probing) Hosts.EndBackoff(Origin, std::nullopt);
    }
  } endProbe{hosts, probing, origin};

  for (int sent = 0;;) {
    // Only a failure shows the URL, so it is written out only then.
    auto shown = [&current] { return urlutil::Redacted(current); };
    if (current.Scheme != "http" && current.Scheme != "https") {
      result.Err = FetchFailure(method, shown(), UnsupportedScheme(current.Scheme));
      return result;
    }
    if (HasBadFieldByte(request.UserAgent)) {
      result.Err = FetchFailure(method, shown(), kBadUserAgent);
      return result;
    }
    if (current.Host.empty()) {
      result.Err = FetchFailure(method, shown(), kNoHost);
      return result;
    }
    if (!s.transfer.Ready()) {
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
    std::string key = originKey(current, host.Name);
    if (!probing) {
      origin = std::move(key);
      const HostStates::Turn turn = hosts.Await(origin, stop);
      if (turn.DownCause) {
        result.Err = FetchFailure(method, shown(), *turn.DownCause);
        return result;
      }
      if (turn.Stopped) {
        result.Err = FetchFailure(method, shown(), kCanceled);
        return result;
      }
      if (renew) {
        startClock(Clock::now());
      } else if (turn.Waited.count() > 0 && limits.HasDeadline) {
        limits.Deadline = turn.Waited < Clock::time_point::max() - limits.Deadline
                              ? limits.Deadline + turn.Waited
                              : Clock::time_point::max();
      }
    } else if (renew) {
      startClock(Clock::now());
    }
    renew = false;
    if (stop.stop_requested()) {
      result.Err = FetchFailure(method, shown(), kCanceled);
      return result;
    }
    if (limits.HasDeadline && Clock::now() >= limits.Deadline) {
      result.Err = FetchFailure(method, shown(), kAwaitingHeaders);
      return result;
    }

    const HopOutcome out = s.Run(current, host.Name, proxy.Proxy, referer, request, limits);
    ++sent;
    Hop& hop = s.hop;

    std::optional<std::string> cause;  // why the transfer ended early, if it did
    switch (out.Why) {
      case Interrupt::kStopped:
        cause = std::string(kCanceled);
        break;
      case Interrupt::kDeadline:
        cause = std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
        break;
      case Interrupt::kTlsTimeout:
        cause = std::string(kTlsHandshakeTimeout);
        break;
      case Interrupt::kNone:
        if (out.Code == CURLE_OK) break;
        if (hop.Stopped != Hop::Stop::kNone && out.Code == CURLE_WRITE_ERROR) {
          if (hop.Stopped == Hop::Stop::kSkipBody || hop.Stopped == Hop::Stop::kTruncated) break;
          cause = hop.StopCause;
          break;
        }
        if (out.Code == CURLE_OPERATION_TIMEDOUT && limits.HasDeadline &&
            Clock::now() >= limits.Deadline) {
          cause = std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
          break;
        }
        cause = s.transfer.Cause(out, current, host.Name, proxy.Proxy);
        break;
    }
    if (!cause && hop.Keep && hop.Gzip && hop.Gz.Unfinished() && !hop.Truncated) {
      cause = std::string(kUnexpectedEof);
    }

    if (!hop.HeadersDone) {
      // A resolver that runs out of time fails the same way every time, and
      // costs the whole wait each time: it is remembered as a failure too.
      const bool lookupFailed =
          out.Why == Interrupt::kNone && out.Code == CURLE_COULDNT_RESOLVE_HOST;
      const bool lookupTimedOut =
          hop.LookupStarted && hop.Socket == CURL_SOCKET_BAD &&
          (out.Why == Interrupt::kDeadline ||
           (out.Why == Interrupt::kNone && out.Code == CURLE_OPERATION_TIMEDOUT));
      if (direct && cause && (lookupFailed || lookupTimedOut)) {
        s.client.failedLookups.Remember(host.Name, *cause);
      }
      const Transient kind = direct && cause && out.Why == Interrupt::kNone && out.Code != CURLE_OK
                                 ? transientKind(out, hop, lookupFailed || lookupTimedOut)
                                 : Transient::kNo;
      if (kind != Transient::kNo && (probing || hosts.HasAnswered(origin))) {
        const std::vector<std::chrono::milliseconds>& schedule = s.client.options.Backoff;
        if (!probing && kind == Transient::kConnect && rounds < kMaxBackoffRounds) {
          ++rounds;
          if (!hosts.BeginBackoff(origin)) {
            // Another request backs off for this host: its outcome is waited
            // for, and then this request goes again, or fails as the host does.
            renew = true;
            --sent;
            continue;
          }
          probing = true;
          backoffStep = 0;
          backoffStart = Clock::now();
        }
        std::chrono::milliseconds total{0};
        for (const auto& wait : schedule) total += wait;
        const bool more = probing
                              ? backoffStep < schedule.size() && Clock::now() - backoffStart < total
                              : kind == Transient::kDropped &&
                                    backoffStep < std::min(kDroppedRetries, schedule.size());
        if (more) {
          const std::chrono::milliseconds wait = schedule[backoffStep++];
          if (s.client.options.OnBackoffWait) s.client.options.OnBackoffWait(origin, wait);
          if (!HostStates::Sleep(wait, stop)) {
            result.Err = FetchFailure(method, shown(), kCanceled);
            return result;
          }
          renew = true;
          --sent;
          continue;
        }
        if (probing && kind == Transient::kConnect) {
          // Down through the whole back-off: its later requests fail at once.
          probing = false;
          hosts.EndBackoff(origin, *cause);
        }
      }
      result.Err = FetchFailure(method, shown(), cause ? *cause : kNoResponse);
      return result;
    }

    // An answer: the host is up, and now known to answer.
    if (probing) {
      probing = false;
      hosts.EndBackoff(origin, std::nullopt);
    }
    if (s.answered.insert(origin).second) hosts.Answered(origin);

    if (!hop.Redirect) {
      const bool mayAskLater = hop.Status == 429 || hop.Status == 503;
      if (const auto later =
              mayAskLater ? RetryAfter(hop.Status, hop.Headers.Get("Retry-After"), laterTries)
                          : std::nullopt) {
        if (hosts.Pause(origin, *later, s.client.options.PauseBudget) &&
            laterTries < request.LaterRetries) {
          ++laterTries;
          renew = true;
          --sent;
          continue;
        }
      }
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
