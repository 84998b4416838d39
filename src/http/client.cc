#include "http/client.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "common/strings.h"
#include "http/cookies.h"
#include "http/fields.h"
#include "http/hop.h"
#include "http/host_state.h"
#include "http/messages.h"
#include "http/pool.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/retry.h"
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

// The target's host in its wire form, lower-cased; "" when there is none.
std::string targetHost(const std::string& target) {
  if (target.empty()) return "";
  auto [url, err] = urlutil::Parse(target);
  if (err) return "";
  const WireHost host = AsciiHost(url);
  return host.Err ? "" : AsciiLower(host.Name);
}

}  // namespace

struct Client::Impl {
  explicit Impl(ClientOptions o)
      : options(std::move(o)),
        getenv(environmentOf(options)),
        proxies(ProxyConfig::FromEnvironment(getenv)),
        curl(options, getenv("SSL_CERT_FILE"), getenv("SSL_CERT_DIR")),
        target(targetHost(options.Target)) {}

  // The back-off of the host `host` (in its wire form).
  [[nodiscard]] std::span<const std::chrono::milliseconds> BackoffFor(std::string_view host) const {
    if (!target.empty() && EqualsIgnoreAsciiCase(host, target)) return options.TargetBackoff;
    return options.Backoff;
  }

  const ClientOptions options;
  // Read while the client is built, and never after.
  const std::function<std::string(const char*)> getenv;
  const ProxyConfig proxies;
  FailedLookups failedLookups;
  HostStates hosts;
  CurlShare curl;
  const std::string target;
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

// Where a request goes, once the checks before it have passed.
struct Route {
  WireHost Host;
  ProxyChoice Proxy;
  bool Direct = false;  // no proxy: names are looked up here
  std::string Origin;
  std::optional<std::string> Fail;  // the cause it is not sent
};

// The fetch's time limit runs from `start`.
void startClock(Limits& limits, std::chrono::nanoseconds timeout, Clock::time_point start) {
  // A limit too long to add to the clock is as good as none.
  limits.HasDeadline = timeout.count() > 0 && std::chrono::duration_cast<Clock::duration>(timeout) <
                                                  Clock::time_point::max() - start;
  limits.Deadline = limits.HasDeadline
                        ? start + std::chrono::duration_cast<Clock::duration>(timeout)
                        : Clock::time_point::max();
}

// A wait for the host's turn is not counted against the time limit.
void extendClock(Limits& limits, Clock::duration waited) {
  if (waited.count() <= 0 || !limits.HasDeadline) return;
  limits.Deadline = waited < Clock::time_point::max() - limits.Deadline ? limits.Deadline + waited
                                                                        : Clock::time_point::max();
}

// What a failure before any answer asks for, on a host that has answered in
// this run: it took no connection (kRefused), or reset it before a byte of
// the answer (kDropped). Either is taken as passing: a restart, a reload.
Resend unanswered(const HopOutcome& out, const Hop& hop, bool lookupFailedOrTimedOut) {
  if (out.Why != Interrupt::kNone || hop.HeaderBytes != 0 || lookupFailedOrTimedOut) {
    return Resend::kNone;
  }
  switch (out.Code) {
    case CURLE_COULDNT_CONNECT:
      return Resend::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
      // The overall limit and a lookup's are told apart before this: what
      // is left is the bound on opening a connection.
      return Resend::kRefused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // A reset; a connection closed in order before an answer is one.
      return Resend::kDropped;
    default:
      return Resend::kNone;
  }
}

// The cookies of one fetch: what its answers set, for its later requests.
class FetchCookies {
 public:
  // The Cookie field's value for a request to url (host: its wire form).
  std::string For(const urlutil::Url& url, std::string_view host) {
    if (jar_.Empty()) return {};
    return jar_.For(origin(url, host), now());
  }

  // Takes the cookies that an answer from url sets.
  void Take(const Headers& headers, const urlutil::Url& url, std::string_view host) {
    if (!headers.Has("Set-Cookie")) return;
    const CookieOrigin from = origin(url, host);
    const CookieTime at = now();
    for (const auto& [name, value] : headers.Entries()) {
      if (EqualsIgnoreAsciiCase(name, "Set-Cookie")) jar_.Take(value, from, at);
    }
  }

 private:
  // Where a request to url goes, as the cookie rules see it: the host
  // lower-cased, the path as sent. It points into host_ and path_.
  CookieOrigin origin(const urlutil::Url& url, std::string_view host) {
    host_ = AsciiLower(host);
    path_ = RequestTarget(url);
    path_.erase(std::min(path_.find('?'), path_.size()));
    return {.Host = host_, .Path = path_, .Secure = url.Scheme == "https"};
  }
  static CookieTime now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  }

  CookieJar jar_;
  std::string host_;
  std::string path_;
};

// The fetch's WhileWaiting, if it is not run in this fetch, must not run in
// a later one.
struct ClearHook {
  std::function<void()>& Hook;
  ~ClearHook() { Hook = nullptr; }
};

// A prober whose fetch ends another way hands its host back.
struct EndProbe {
  HostStates& Hosts;
  bool& Probing;
  std::string& Origin;
  ~EndProbe() {
    if (Probing) Hosts.EndBackoff(Origin, std::nullopt);
  }
};

}  // namespace

struct Session::Impl {
  explicit Impl(Client::Impl& c) : client(c), transfer(c.curl, hop), plain(transfer) {}

  // The checks before a request: the URL can be sent, and where to.
  Route route(const urlutil::Url& url, const Request& req) {
    Route r;
    if (url.Scheme != "http" && url.Scheme != "https") {
      r.Fail = UnsupportedScheme(url.Scheme);
    } else if (HasBadFieldByte(req.UserAgent)) {
      r.Fail = std::string(kBadUserAgent);
    } else if (url.Host.empty()) {
      r.Fail = std::string(kNoHost);
    } else if (!transfer.Ready()) {
      r.Fail = std::string(kNoHandle);
    } else if (r.Host = AsciiHost(url); r.Host.Err) {
      r.Fail = r.Host.Err->Message;
    } else if (r.Proxy = client.proxies.ForUrl(url, r.Host.Name); r.Proxy.Err) {
      r.Fail = r.Proxy.Err->Message;
    } else {
      // Through a proxy the proxy looks names up, and is asked every time.
      r.Direct = r.Proxy.Proxy.empty();
      if (r.Direct) r.Fail = client.failedLookups.Find(r.Host.Name);
      r.Origin = originKey(url, r.Host.Name);
    }
    return r;
  }

  // Sends one request and runs it to its end (or until interrupted), on the
  // path its URL takes.
  HopOutcome run(const urlutil::Url& url, const Route& r, const std::string& referer,
                 const Request& req, const Limits& limits, bool fresh) {
    transfer.ClearError();
    hop.Reset(req);
    const std::string& host = r.Host.Name;
    if (const std::optional<int> port = PlainPool::PortFor(url, host, r.Proxy.Proxy)) {
      return plain.Run(url, host, *port, referer, hop, limits, fresh, whileWaiting);
    }
    return transfer.Run(url, host, r.Proxy.Proxy, referer, limits, fresh, whileWaiting);
  }

  // Why the request just run ended early, if it did.
  std::optional<std::string> cause(const HopOutcome& out, const urlutil::Url& url, const Route& r,
                                   const Limits& limits) const {
    switch (out.Why) {
      case Interrupt::kStopped:
        return std::string(kCanceled);
      case Interrupt::kDeadline:
        return std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
      case Interrupt::kTlsTimeout:
        return std::string(kTlsHandshakeTimeout);
      case Interrupt::kNone:
        break;
    }
    if (out.Code == CURLE_OK) {
      if (hop.Keep && hop.Gzip && hop.Gz.Unfinished() && !hop.Truncated) {
        return std::string(kUnexpectedEof);
      }
      return std::nullopt;
    }
    if (hop.Stopped != Hop::Stop::kNone && out.Code == CURLE_WRITE_ERROR) {
      if (hop.Stopped == Hop::Stop::kSkipBody || hop.Stopped == Hop::Stop::kTruncated) {
        return std::nullopt;
      }
      return hop.StopCause;
    }
    if (out.Code == CURLE_OPERATION_TIMEDOUT && limits.HasDeadline &&
        Clock::now() >= limits.Deadline) {
      return std::string(hop.HeadersDone ? kReadingBody : kAwaitingHeaders);
    }
    return transfer.Cause(out, url, r.Host.Name, r.Proxy.Proxy);
  }

  // What a request that brought no answer asks for, remembering a failed
  // name lookup on the way.
  Resend noAnswer(const HopOutcome& out, const Route& r, const std::optional<std::string>& cause,
                  bool answeredBefore) {
    if (out.Again != Resend::kNone) return out.Again;
    // A resolver that runs out of time fails the same way every time, and
    // costs the whole wait each time: it is remembered as a failure too.
    const bool lookupFailed = out.Why == Interrupt::kNone && out.Code == CURLE_COULDNT_RESOLVE_HOST;
    const bool lookupTimedOut =
        hop.LookupStarted && hop.Socket == CURL_SOCKET_BAD &&
        (out.Why == Interrupt::kDeadline ||
         (out.Why == Interrupt::kNone && out.Code == CURLE_OPERATION_TIMEDOUT));
    if (r.Direct && cause && (lookupFailed || lookupTimedOut)) {
      client.failedLookups.Remember(r.Host.Name, *cause);
    }
    if (!r.Direct || !cause || out.Why != Interrupt::kNone || !answeredBefore) {
      return Resend::kNone;
    }
    return unanswered(out, hop, lookupFailed || lookupTimedOut);
  }

  // Whether a request that brought no answer goes again for `why` (nullopt,
  // with `again` saying how, after any wait it asked for), or the cause it
  // fails with.
  std::optional<std::string> sendAgain(Resend why, const std::optional<std::string>& cause,
                                       const std::string& origin, RetryState& retry,
                                       const RetryLimits& limits, Decision& again,
                                       std::stop_token stop) {
    HostStates& hosts = client.hosts;
    again = Decide(why, retry, limits, Clock::now());
    if (again.Probe) {
      // Another request probes this host: its outcome is waited for, and
      // then this request goes again, or fails as the host does.
      if (!hosts.BeginBackoff(origin)) return std::nullopt;
      retry.Probing = true;
      retry.BackoffStep = 0;
      retry.ProbeStart = Clock::now();
      again = Decide(why, retry, limits, Clock::now());
    }
    if (again.Again) {
      if (again.Wait.count() == 0) return std::nullopt;
      if (client.options.OnBackoffWait) client.options.OnBackoffWait(origin, again.Wait);
      if (!HostStates::Sleep(again.Wait, stop)) return std::string(kCanceled);
      return std::nullopt;
    }
    if (retry.Probing && why == Resend::kRefused) {
      // Down through the whole back-off: its later requests fail at once,
      // saying that it had answered before.
      retry.Probing = false;
      std::string down = *cause + std::string(kStoppedAnswering);
      hosts.EndBackoff(origin, down);
      return down;
    }
    return cause ? *cause : std::string(kNoResponse);
  }

  // The body ended before its framing did, or by the time limit: the cut
  // named, or nullopt when it is whole (or cut by our own bounds, or the
  // fetch was stopped).
  std::optional<std::string> cut(const HopOutcome& out,
                                 const std::optional<std::string>& cause) const {
    if (!cause || !hop.Keep || hop.Stopped != Hop::Stop::kNone) return std::nullopt;
    if (out.Why == Interrupt::kNone ? out.Code == CURLE_OK : out.Why != Interrupt::kDeadline) {
      return std::nullopt;
    }
    return CutBody(*cause, hop.BodyBytes, hop.Framing.Length());
  }

  // The answer in hop, as the fetch's response.
  void respond(Response& r, const urlutil::Url& url, const std::optional<std::string>& cause,
               const std::optional<std::string>& cutCause, Method method) {
    r.StatusCode = hop.Status;
    r.Status = std::move(hop.StatusLine);
    r.Proto = std::move(hop.Proto);
    r.Headers = std::move(hop.Headers);
    r.Url = urlutil::String(url);
    if (hop.Keep) {
      r.Body = std::move(hop.Body);
      r.BodyTruncated = hop.Truncated;
      if (cause) r.BodyError = Error{*cause};
      if (cutCause) r.Cut = FetchFailure(method, urlutil::Redacted(url), *cutCause);
    }
    hop.Body = std::string();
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

FetchResult Session::Fetch(const Request& request, std::stop_token stop) {
  Impl& s = *impl_;
  s.whileWaiting = request.WhileWaiting;
  const ClearHook clearHook{s.whileWaiting};
  const ClientOptions& options = s.client.options;
  HostStates& hosts = s.client.hosts;
  // The limit runs from when a request may go out: a wait for its host is not
  // counted, and a request sent again after a wait has the whole limit anew.
  Limits limits{.Deadline = {}, .HasDeadline = false, .Stop = stop};
  startClock(limits, options.Timeout, Clock::now());

  FetchResult result;
  auto [parsed, parseErr] = urlutil::Parse(request.Url);
  if (parseErr) {
    // No request is formed, so the failure is the parser's own message.
    result.Err = std::move(parseErr);
    return result;
  }
  urlutil::Url current = std::move(parsed);
  std::string referer;
  FetchCookies cookies;  // kept for this fetch's requests alone
  // Only a failure shows the URL, so it is written out only then.
  auto fail = [&](std::string_view cause) {
    result.Err = FetchFailure(request.Method, urlutil::Redacted(current), cause);
    return std::move(result);
  };

  RetryState retry;
  RetryLimits retryLimits{.LaterRetries = request.LaterRetries,
                          .CutRetries = request.WholeBody ? kCutBodyRetries : 0,
                          .Backoff = options.Backoff};
  Decision again;  // how the request about to go is sent again, if it is
  std::string origin;
  const EndProbe endProbe{hosts, retry.Probing, origin};

  for (int sent = 0;;) {
    // The checks.
    const Route route = s.route(current, request);
    if (route.Fail) return fail(*route.Fail);
    // The host's turn.
    if (!retry.Probing) {
      origin = route.Origin;
      retryLimits.Backoff = s.client.BackoffFor(route.Host.Name);
      const HostStates::Turn turn = hosts.Await(origin, stop);
      if (turn.DownCause) return fail(*turn.DownCause);
      if (turn.Stopped) return fail(kCanceled);
      if (!again.NewClock) extendClock(limits, turn.Waited);
    }
    if (again.NewClock) startClock(limits, options.Timeout, Clock::now());
    const bool fresh = again.FreshConnection;
    again = {};
    if (stop.stop_requested()) return fail(kCanceled);
    if (limits.HasDeadline && Clock::now() >= limits.Deadline) return fail(kAwaitingHeaders);

    // The exchange.
    s.hop.Cookie = cookies.For(current, route.Host.Name);
    const HopOutcome out = s.run(current, route, referer, request, limits, fresh);
    Hop& hop = s.hop;
    const std::optional<std::string> cause = s.cause(out, current, route, limits);

    // The verdict: no answer.
    if (!hop.HeadersDone) {
      const Resend why = s.noAnswer(out, route, cause, retry.Probing || hosts.HasAnswered(origin));
      std::optional<std::string> failure =
          s.sendAgain(why, cause, origin, retry, retryLimits, again, stop);
      if (!failure) continue;
      return fail(*failure);
    }

    // An answer: the host is up, and now known to answer.
    if (retry.Probing) {
      retry.Probing = false;
      hosts.EndBackoff(origin, std::nullopt);
    }
    if (s.answered.insert(origin).second) hosts.Answered(origin);
    cookies.Take(hop.Headers, current, route.Host.Name);

    if (!hop.Redirect) {
      const bool mayAskLater = hop.Status == 429 || hop.Status == 503;
      if (const auto later =
              mayAskLater ? RetryAfter(hop.Status, hop.Headers.Get("Retry-After"), retry.Later)
                          : std::nullopt) {
        // The host is left alone only when a request comes back after.
        again = Decide(Resend::kLater, retry, retryLimits, Clock::now());
        const bool paused = (again.Again || request.LaterFollowUp) &&
                            hosts.Pause(origin, *later, options.PauseBudget);
        if (again.Again && paused) continue;
        again = {};
      }
      const std::optional<std::string> cutCause = s.cut(out, cause);
      if (cutCause && out.Why == Interrupt::kNone) {
        again = Decide(Resend::kCutBody, retry, retryLimits, Clock::now());
        if (again.Again) continue;
      }
      s.respond(result.Resp, current, cause, cutCause, request.Method);
      return result;
    }

    RedirectStep step = FollowRedirect(request.Method, urlutil::Redacted(current), current,
                                       route.Host.Name, hop.Headers.Get("Location"), ++sent);
    if (step.Err) {
      result.Err = std::move(step.Err);
      return result;
    }
    referer = std::move(step.Referer);
    current = std::move(step.Next);
  }
}

}  // namespace sitegauge::http
