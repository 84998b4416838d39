// Hosts that ask to be asked later, and hosts that go away for a while or for
// good after they have answered: what the client waits for, what it sends
// again, and what it gives up on.
#include "http/retry.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/host_state.h"
#include "http/test_util.h"
#include "testing/closed_port.h"
#include "testing/listener.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using namespace testutil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Calls RetryAfter directly with a fixed `now`, so the date rows give the same waits whenever the
// test runs.
TEST(RetryAfterTest, TheWaitAnAnswerAsksFor) {
  // The date rows are offsets from this instant: 22:13:30 leaves 10 s, 22:00:00 has passed and is
  // clamped to 0, and the same time next day is 86400 s ahead and is cut to 30 s.
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20
  struct Row {
    const char* label;
    int status;
    const char* retryAfter;
    int tries;
    // Unset and 0ms are different results: unset means the status is taken as the answer, zero
    // means the request goes again without a pause.
    std::optional<std::chrono::milliseconds> want;
  };
  // "-5" fails the digits-only check and is then tried as a date, which it is not, so the bare 429
  // wait for `tries` 0 applies. The 23-digit number passes that check but overflows from_chars,
  // which is turned into the 30 s bound. `tries` matters only without a usable header: " 4\t" with
  // one try behind it still waits 4 s.
  const std::vector<Row> rows = {
      {"429 without Retry-After, first", 429, "", 0, 1000ms},
      {"429 without Retry-After, second", 429, "", 1, 2000ms},
      {"429 with seconds", 429, "3", 0, 3000ms},
      {"429 with seconds and blanks", 429, " 4\t", 1, 4000ms},
      {"429 with zero", 429, "0", 0, 0ms},
      {"seconds past the bound", 429, "120", 0, 30000ms},
      {"more digits than a number holds", 429, "99999999999999999999999", 0, 30000ms},
      {"429 with a date", 429, "Tue, 14 Nov 2023 22:13:30 GMT", 0, 10000ms},
      {"429 with a date gone by", 429, "Tue, 14 Nov 2023 22:00:00 GMT", 0, 0ms},
      {"429 with a date far ahead", 429, "Wed, 15 Nov 2023 22:13:20 GMT", 0, 30000ms},
      {"429 with nonsense is a bare 429", 429, "soon", 1, 2000ms},
      {"negative seconds are nonsense", 429, "-5", 0, 1000ms},
      {"503 with seconds", 503, "2", 0, 2000ms},
      {"503 with a date", 503, "Tue, 14 Nov 2023 22:13:25 GMT", 0, 5000ms},
      {"503 without Retry-After is an answer", 503, "", 0, std::nullopt},
      {"503 with nonsense is an answer", 503, "soon", 0, std::nullopt},
      {"200 with Retry-After is an answer", 200, "5", 0, std::nullopt},
      {"500 with Retry-After is an answer", 500, "5", 0, std::nullopt},
      {"a day of seconds is the bound", 429, "86400", 0, 30000ms},
      {"a date past the clock's range is the bound", 429, "Fri, 31 Dec 9999 23:59:59 GMT", 0,
       30000ms},
      {"503 with a date past the clock's range", 503, "Fri, 31 Dec 9999 23:59:59 GMT", 0, 30000ms},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RetryAfter(row.status, row.retryAfter, row.tries, now), row.want) << row.label;
  }
}

// Each row is one call of Decide on a given state; the calls after the loop share one state, to
// show that the counters do not touch each other.
TEST(DecideTest, EachReasonItsOwnCountAndBound) {
  // Three steps with a sum of 35 ms. A dropped request on its own may take the first two
  // (kDroppedRetries), while a probe may take all three as long as less than 35 ms have passed
  // since it began.
  const std::vector<std::chrono::milliseconds> schedule = {5ms, 10ms, 20ms};
  // Backoff is a span over `schedule`, not a copy, so the vector must stay alive and unresized for
  // as long as `limits` is used.
  const RetryLimits limits{.LaterRetries = 2, .CutRetries = 1, .Backoff = schedule};
  // Serves both as the probe's start and as the base for `now`. Decide reads no clock itself, so
  // elapsed time is chosen per row and nothing sleeps.
  const auto t0 = Clock::now();
  // The defaults match those of Decision, so an empty Want stands for "not sent again".
  struct Want {
    bool again = false;
    bool probe = false;
    std::chrono::milliseconds wait{0};
    bool fresh = false;
    bool newClock = false;
  };
  struct Row {
    const char* label;
    Resend why;
    RetryState before;
    // Added to t0 to make `now`. Decide looks at the time only when a probing fetch is dropped or
    // refused, so the other rows leave it empty.
    Clock::duration sinceProbe;  // for a probing state
    Want want;
  };
  const RetryState none;
  // One wait has been handed out already, so the next is schedule[1], 10 ms.
  const RetryState probing{.BackoffStep = 1, .Probing = true, .ProbeStart = t0};
  // The probe's two bounds are reached separately: at 40 ms with step 1 there are steps left but
  // the 35 ms are over, and at 1 ms with step 3 there is time left but no step.
  const std::vector<Row> rows = {
      {"a final outcome", Resend::kNone, none, {}, {}},
      {"a stale kept connection: a new one at once, same limit",
       Resend::kStaleConnection,
       none,
       {},
       {.again = true, .fresh = true}},
      {"an unprocessed stream: as a stale connection",
       Resend::kUnprocessed,
       none,
       {},
       {.again = true, .fresh = true}},
      {"dropped: the back-off's first step",
       Resend::kDropped,
       none,
       {},
       {.again = true, .wait = 5ms, .newClock = true}},
      {"dropped twice: its second step",
       Resend::kDropped,
       {.BackoffStep = 1},
       {},
       {.again = true, .wait = 10ms, .newClock = true}},
      {"dropped a third time: final", Resend::kDropped, {.BackoffStep = 2}, {}, {}},
      {"refused: probe the host first",
       Resend::kRefused,
       none,
       {},
       {.again = true, .probe = true, .newClock = true}},
      {"refused after all the rounds: final",
       Resend::kRefused,
       {.Rounds = kMaxBackoffRounds},
       {},
       {}},
      {"refused while probing: the next step",
       Resend::kRefused,
       probing,
       1ms,
       {.again = true, .wait = 10ms, .newClock = true}},
      {"dropped while probing: the probe's next step",
       Resend::kDropped,
       probing,
       1ms,
       {.again = true, .wait = 10ms, .newClock = true}},
      {"probing past the schedule's sum: final", Resend::kRefused, probing, 40ms, {}},
      {"probing at the schedule's end: final",
       Resend::kRefused,
       {.BackoffStep = 3, .Probing = true, .ProbeStart = t0},
       1ms,
       {}},
      {"asked to come later", Resend::kLater, none, {}, {.again = true, .newClock = true}},
      {"asked to come later past its retries: final", Resend::kLater, {.Later = 2}, {}, {}},
      {"a cut body: once more, on a new connection",
       Resend::kCutBody,
       none,
       {},
       {.again = true, .fresh = true, .newClock = true}},
      {"a cut body again: final", Resend::kCutBody, {.Cut = 1}, {}, {}},
  };
  for (const Row& row : rows) {
    // Decide raises the counters in place, so it gets a copy and the row stays as written.
    RetryState state = row.before;
    const Decision d = Decide(row.why, state, limits, t0 + row.sinceProbe);
    // All five fields are compared, since a resend with the wrong clock or on the wrong connection
    // is as much a failure as a missing one. EXPECT lets the remaining rows run.
    EXPECT_EQ(d.Again, row.want.again) << row.label;
    EXPECT_EQ(d.Probe, row.want.probe) << row.label;
    EXPECT_EQ(d.Wait, row.want.wait) << row.label;
    EXPECT_EQ(d.FreshConnection, row.want.fresh) << row.label;
    EXPECT_EQ(d.NewClock, row.want.newClock) << row.label;
  }

  // A request that asks no second try of a cut body gets none.
  RetryState state;
  // CutRetries is left at its default of 0, so the check 0 >= 0 refuses before anything is
  // counted.
  EXPECT_FALSE(Decide(Resend::kCutBody, state, {.Backoff = schedule}, t0).Again);
  // The counts are each reason's own: a cut resent leaves the later ones.
  state = {};
  // The order of these five calls matters. This one takes Cut to 1, the next two take Later from 0
  // to 2, the fourth meets LaterRetries = 2, and the last finds Cut still at its limit of 1.
  ASSERT_TRUE(Decide(Resend::kCutBody, state, limits, t0).Again);
  EXPECT_TRUE(Decide(Resend::kLater, state, limits, t0).Again);
  EXPECT_TRUE(Decide(Resend::kLater, state, limits, t0).Again);
  EXPECT_FALSE(Decide(Resend::kLater, state, limits, t0).Again);
  EXPECT_FALSE(Decide(Resend::kCutBody, state, limits, t0).Again);
}

// A loopback server that can go away and come back on the same port.
class Intermittent {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Starts the server at once, so that the port is known before a test asks for Url or Origin.
  explicit Intermittent(Handler handler) : handler_(std::move(handler)) { Up(); }
  // Joins the server's thread before the handler and the counter it uses are destroyed. After an
  // earlier Down this does nothing.
  ~Intermittent() { Down(); }

  // Does nothing when the server is up already. Each start makes a new httplib::Server, because
  // Down destroys the old one; the port and the request count carry over.
  void Up() {
    std::lock_guard lock(mu_);
    if (server_) return;
    server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Atomic, as handlers run on the server's threads while the test reads the count.
      requests_.fetch_add(1);
      handler_(req, res);
    });
    // Zero means no port has been chosen yet: the first start takes any free one, and later starts
    // must get the same one back, since the client knows the host by it.
    if (port_ == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
      ASSERT_TRUE(server_->bind_to_port("127.0.0.1", port_)) << "port " << port_ << " was taken";
    }
    // The thread gets the raw pointer, so it never reads server_, which mu_ protects. The loop
    // below holds Up back until the server runs, so a request sent after Up returns finds it
    // listening.
    thread_ = std::jthread([s = server_.get()] { s->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  // From here on connections to the port are refused.
  void Down() {
    std::lock_guard lock(mu_);
    if (!server_) return;
    // stop() makes listen_after_bind return, the join waits for that, and only then is the server
    // destroyed, as the thread uses it until its end. The thread never takes mu_, so joining under
    // the lock cannot deadlock.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  // Reads port_ without the lock: it is set once, by the constructor's call to Up, and kept from
  // then on.
  [[nodiscard]] std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Host and port without a scheme, the form in which the client names the origin to
  // OnBackoffWait.
  [[nodiscard]] std::string Origin() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int Requests() const { return requests_.load(); }

 private:
  Handler handler_;
  std::atomic<int> requests_{0};
  int port_ = 0;
  std::mutex mu_;
  std::unique_ptr<httplib::Server> server_;  // protected by mu_
  std::jthread thread_;
};

void answerOk(const httplib::Request&, httplib::Response& res) {
  res.set_content("ok", "text/plain");
}

// The back-off's waits as the client announces them.
struct Waits {
  std::mutex Mu;
  std::vector<std::string> Origins;                 // protected by Mu
  // Read without the lock, so it has to be set before a fetch that may back off begins.
  std::function<void(std::size_t)> Then = nullptr;  // with the count so far

  // The callback keeps `this`, so a Waits must outlive the client built from these options; the
  // tests declare it before the client.
  void Attach(ClientOptions& o) {
    // Five short steps, 155 ms in all. A probe that runs through the whole schedule is therefore
    // counted as five waits.
    o.Backoff = {5ms, 10ms, 20ms, 40ms, 80ms};
    o.OnBackoffWait = [this](std::string_view origin, std::chrono::milliseconds) {
      std::size_t n = 0;
      {
        // The lock is dropped before Then runs, so Then may take its time or call Count, which
        // locks Mu itself. The count is copied under the lock, so each announcement gets its own
        // number.
        std::lock_guard lock(Mu);
        Origins.emplace_back(origin);
        n = Origins.size();
      }
      if (Then) Then(n);
    };
  }
  std::size_t Count() {
    std::lock_guard lock(Mu);
    return Origins.size();
  }
};

// The host returns at the third announced wait, so the probe takes 5, 10 and 20 ms and its next
// try is answered.
TEST(BackoffTest, HostBackDuringTheBackOffAnswersAndItsOtherRequestsWaitedForIt) {
  Intermittent host(answerOk);
  Waits waits;
  ClientOptions options = WithTimeout(5s);
  waits.Attach(options);
  Client client(options);
  // The host has to answer once first: a refusal is waited out only for a host that has answered
  // in this run.
  ASSERT_FALSE(Get(client, host.Url("/first")).Err);

  host.Down();
  // While the first request backs off, a second one to the host waits for it
  // rather than failing, and begins no back-off of its own.
  std::optional<FetchResult> other;
  std::thread second;
  // Runs inside the client's announcement of a wait. Starting the second request at the first wait
  // puts it in the middle of the probe; bringing the host up at the third means it is listening
  // before the next try.
  waits.Then = [&](std::size_t n) {
    if (n == 1) second = std::thread([&] { other = Get(client, host.Url("/other")); });
    if (n == 3) host.Up();
  };
  const FetchResult r = Get(client, host.Url("/again"));
  // A thread exists only if a first wait was announced. It is joined before `other` is read,
  // because that thread writes it.
  ASSERT_TRUE(second.joinable());
  second.join();
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "ok");
  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE(other->Err) << ErrText(*other);
  EXPECT_EQ(other->Resp.Body, "ok");
  std::lock_guard lock(waits.Mu);
  // Exactly three entries: a back-off begun by the second request would have added its own.
  EXPECT_EQ(waits.Origins, std::vector<std::string>(3, host.Origin()));
}

TEST(BackoffTest, HostDownForGoodCostsOneBackOffAndItsLaterRequestsFailAtOnce) {
  Intermittent host(answerOk);
  Waits waits;
  ClientOptions options = WithTimeout(5s);
  waits.Attach(options);
  Client client(options);
  ASSERT_FALSE(Get(client, host.Url("/first")).Err);
  host.Down();

  // Four threads, 50 requests each, all to the vanished host.
  std::vector<std::vector<FetchResult>> results(4);
  {
    // Each thread appends only to its own results[t] and the outer vector is never resized, so no
    // lock is needed. The jthreads join at the end of this block, before the results are read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
      // `t` is captured by value, because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        Session session(client);
        for (int i = 0; i < 50; ++i) {
          const std::string u = host.Url("/p/" + std::to_string(t) + "/" + std::to_string(i));
          results[t].push_back(session.Fetch(Req(u, i % 2 == 0 ? Method::kHead : Method::kGet)));
        }
      });
    }
  }
  EXPECT_EQ(waits.Count(), options.Backoff.size()) << "one back-off, not one per request";
  std::string cause;
  for (const auto& list : results) {
    for (const FetchResult& r : list) {
      ASSERT_TRUE(r.Err);
      const std::string& m = r.Err->Message;
      // The message starts with the method and the URL, which differ per request. Only what
      // follows the closing quote, colon and space (three characters) is compared, so that all 200
      // failures must give the same cause.
      const std::string tail = m.substr(m.find("\": ") + 3);
      if (cause.empty()) cause = tail;
      EXPECT_EQ(tail, cause) << m;
    }
  }
  EXPECT_TRUE(
      cause.ends_with("connect: connection refused (the host stopped answering during the run)"))
      << cause;
  // The one request is /first; none of the 200 reached the server.
  EXPECT_EQ(host.Requests(), 1);

  // The host is down for the rest of the run, even once it is back.
  host.Up();
  const FetchResult later = Get(client, host.Url("/later"));
  // The server is listening again, so a new connection would have succeeded. The old cause shows
  // that the client kept its verdict on the host.
  EXPECT_EQ(ErrText(later), "Get \"" + host.Url("/later") + "\": " + cause);
  EXPECT_EQ(waits.Count(), options.Backoff.size());
}

// Both cases use the same kind of host and differ only in Target. The schedules have different
// lengths, eight steps and five, so the number of waits tells which one was used.
TEST(BackoffTest, TheAuditedSitesHostWaitsThroughItsLongerBackOff) {
  struct Case {
    const char* label;
    bool target;
  };
  const Case cases[] = {{"the target's host", true}, {"another host", false}};
  for (const Case& c : cases) {
    Intermittent host(answerOk);
    Waits waits;
    ClientOptions options = WithTimeout(5s);
    waits.Attach(options);
    // The last wait holds most of the schedule's sum, so that the probe is
    // not ended by the sum before its steps run out, however slow the machine.
    options.TargetBackoff = {2ms, 2ms, 2ms, 2ms, 2ms, 2ms, 2ms, 300ms};
    // By host, whatever the port: the site's https and http sides alike.
    options.Target = c.target ? "http://127.0.0.1/" : "http://other.example/";
    Client client(options);
    ASSERT_FALSE(Get(client, host.Url("/first")).Err) << c.label;
    host.Down();
    const FetchResult r = Get(client, host.Url("/gone"));
    EXPECT_TRUE(ErrText(r).ends_with(
        ": connect: connection refused (the host stopped answering during the run)"))
        << c.label << ": " << ErrText(r);
    EXPECT_EQ(waits.Count(), c.target ? options.TargetBackoff.size() : options.Backoff.size())
        << c.label;
  }
}

// No request succeeds first, so there is nothing to wait for. The message must end at "refused",
// without the note that the host stopped answering, and trying three times shows that a refusal
// does not count as an answer.
TEST(BackoffTest, HostThatNeverAnsweredFailsAtOnce) {
  testing::ClosedPort refused;
  Waits waits;
  ClientOptions options = WithTimeout(5s);
  waits.Attach(options);
  Client client(options);
  for (int i = 0; i < 3; ++i) {
    const FetchResult r = Get(client, refused.Url("/"));
    EXPECT_TRUE(ErrText(r).ends_with("connect: connection refused")) << ErrText(r);
  }
  EXPECT_EQ(waits.Count(), 0U);
}

// Connection: close makes every request open a new connection. On a kept one, the reset could pass
// for a stale connection, which is resent at once and without a wait.
TEST(BackoffTest, ResetBeforeTheAnswerIsSentAgainOnItsOwn) {
  // Three connections, one after another: the first is answered, the second
  // reset once its request is read, the third answered.
  testing::Listener listener;
  const std::string base = listener.Origin();
  std::jthread peer([&listener] {
    for (int n = 0; n < 3; ++n) {
      const int fd = listener.Accept();
      if (fd < 0) return;
      RawServer::ReadRequestHead(fd);
      if (n == 1) {
        // Lingering for zero seconds makes close() send a reset instead of an orderly end, so the
        // client loses the connection before any byte of an answer.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else {
        RawServer::SendAll(fd,
                           "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      }
      ::close(fd);
    }
  });
  Waits waits;
  ClientOptions options = WithTimeout(5s);
  waits.Attach(options);
  Client client(options);
  ASSERT_FALSE(Get(client, base + "/a").Err);
  const FetchResult r = Get(client, base + "/b");
  peer.join();
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "ok");
  // One wait, the back-off's first step, and no probe running through the rest.
  EXPECT_EQ(waits.Count(), 1U);
}

// A Retry-After of "0" keeps the resends free of real waiting, so the rows test only how many
// there are.
TEST(LaterTest, AnswersThatAskToComeBackLater) {
  // Each path answers its list of statuses in turn, then 200.
  struct Row {
    const char* label;
    const char* path;
    std::vector<int> statuses;
    // Null sends no header at all, which is what makes the 503 of /d final.
    const char* retryAfter;
    int wantStatus;
    // Counts the first send too: two resends make three requests.
    int wantRequests;
  };
  const std::vector<Row> rows = {
      {"429 twice then 200", "/a", {429, 429}, "0", 200, 3},
      {"429 three times is recorded", "/b", {429, 429, 429}, "0", 429, 3},
      {"503 with Retry-After then 200", "/c", {503}, "0", 200, 2},
      {"503 without Retry-After is final", "/d", {503}, nullptr, 503, 1},
  };
  std::mutex mu;
  std::map<std::string, int> seen;  // protected by mu
  testing::TestServer server;
  server.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    int n = 0;
    {
      std::lock_guard lock(mu);
      // The post-increment gives this request's zero-based place on its path. For /a, 0 and 1 pick
      // the two 429s, and 2 is past the list and falls through to the 200.
      n = seen[req.path]++;
    }
    for (const Row& row : rows) {
      if (req.path != row.path) continue;
      if (n < static_cast<int>(row.statuses.size())) {
        res.status = row.statuses[static_cast<std::size_t>(n)];
        if (row.retryAfter != nullptr) res.set_header("Retry-After", row.retryAfter);
        return;
      }
    }
    res.set_content("ok", "text/plain");
  });
  server.Start();
  Client client(WithTimeout(5s));
  Session session(client);
  for (const Row& row : rows) {
    const FetchResult r = session.Fetch(Req(server.Url(row.path)));
    ASSERT_FALSE(r.Err) << row.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, row.wantStatus) << row.label;
    // Held only to the end of this round, as the handler needs the same lock to answer the next
    // row.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen[row.path], row.wantRequests) << row.label;
  }
}

TEST(LaterTest, HostThatLimitsEveryRequestCostsItsPauseBudgetNotAPausePerUrl) {
  std::mutex mu;
  std::map<std::string, int> seen;  // protected by mu
  testing::TestServer limited;
  limited.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      ++seen[req.path];
    }
    res.status = 429;
    res.set_header("Retry-After", "1");
  });
  limited.Start();

  ClientOptions options = WithTimeout(5s);
  // The budget belongs to the client, not to a URL: /0 uses it up as 1000 + 500 ms, which makes
  // three sends, and /1 to /10 are then sent once each.
  options.PauseBudget = 1500ms;
  Client client(options);
  Session session(client);
  // The first URL waits 1 s, then the half second left, and is recorded.
  const FetchResult first = session.Fetch(Req(limited.Url("/0")));
  ASSERT_FALSE(first.Err) << ErrText(first);
  EXPECT_EQ(first.Resp.StatusCode, 429);
  // With the budget spent, every later answer is taken at once.
  for (int i = 1; i <= 10; ++i) {
    const FetchResult r = session.Fetch(Req(limited.Url("/" + std::to_string(i))));
    ASSERT_FALSE(r.Err) << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, 429);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen["/0"], 3);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(seen["/" + std::to_string(i)], 1) << i;
}

TEST(LaterTest, PausedHostGetsNothingWhileOtherHostsGoOnAndAStopEndsTheWait) {
  testing::TestServer limited;
  limited.Routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "30");
  });
  limited.Start();
  testing::TestServer other;
  other.Routes().Get(".*", answerOk);
  other.Start();

  Client client(WithTimeout(5s));
  Session session(client);
  const std::string firstUrl = limited.Url("/first"), secondUrl = limited.Url("/second");
  Request once = Req(firstUrl);
  // With no retries of its own the request returns its 429 at once. LaterFollowUp still has the
  // host paused, unlike in the next test, where it is left unset and no pause follows.
  once.LaterRetries = 0;
  once.LaterFollowUp = true;
  const FetchResult first = session.Fetch(once);
  ASSERT_FALSE(first.Err) << ErrText(first);
  EXPECT_EQ(first.Resp.StatusCode, 429);

  // The limited host is left alone for 30 s: a request to it waits, and ends
  // when stopped, having sent nothing.
  std::stop_source stop;
  std::optional<FetchResult> waited;
  // A session and thread of its own, because this fetch blocks until it is stopped while the main
  // thread goes on using `session`.
  std::jthread waiter([&] {
    Session s(client);
    waited = s.Fetch(Req(secondUrl), stop.get_token());
  });
  // Meanwhile another host answers at once.
  const std::string otherUrl = other.Url("/x");
  for (int i = 0; i < 3; ++i) {
    const FetchResult r = session.Fetch(Req(otherUrl));
    ASSERT_FALSE(r.Err) << ErrText(r);
    EXPECT_EQ(r.Resp.Body, "ok");
  }
  // The stop comes before the join, which would otherwise sit through the 30 s pause, and the join
  // comes before `waited` is read.
  stop.request_stop();
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(ErrText(*waited), "Get \"" + secondUrl + "\": context canceled");
  // Only /first arrived; the stopped request never went out.
  EXPECT_EQ(limited.RequestCount(), 1);
}

// Shown in two ways: first with a pause so long that the watchdog would cut it off, then with a
// budget that an unneeded pause would use up.
TEST(LaterTest, NoPauseIsTakenThatNoRequestComesBackAfter) {
  std::mutex mu;
  std::map<std::string, int> seen;   // protected by mu
  std::string retryAfter = "86400";  // protected by mu
  testing::TestServer limited;
  limited.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ++seen[req.path];
    res.status = 429;
    res.set_header("Retry-After", retryAfter);
  });
  limited.Start();

  // A day asked for, and nobody asks again: no request after waits for it.
  // Had the host been left alone, the next fetch would wait out the bound
  // (30 s), and the watchdog ends it first.
  std::stop_source watchdog;
  Client patient(WithTimeout(5s));
  Session first(patient);
  // The predicate is always false, so the wait ends only after 10 s or when the timer is asked to
  // stop. Ten seconds is well below the 30 s bound, so a fetch held by a pause is cancelled and
  // fails the test.
  std::jthread timer([&watchdog](std::stop_token done) {
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable_any().wait_for(lock, done, 10s, [] { return false; });
    watchdog.request_stop();
  });
  for (const char* path : {"/a", "/b", "/c"}) {
    const std::string url = limited.Url(path);
    Request once = Req(url);
    once.LaterRetries = 0;
    const FetchResult r = first.Fetch(once, watchdog.get_token());
    ASSERT_FALSE(r.Err) << path << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, 429) << path;
  }
  // Wakes the timer early, which also stops the watchdog's token, so this must come after the last
  // fetch that uses it.
  timer.request_stop();

  // A second between tries: the first URL pauses before its one retry and
  // not after its last answer, so half a second of the budget is left for
  // the next URL's retry.
  {
    // Locked because the handler reads the string on a server thread, and released before the next
    // fetch, whose handler needs the lock.
    std::lock_guard lock(mu);
    retryAfter = "1";
  }
  ClientOptions options = WithTimeout(5s);
  options.PauseBudget = 1500ms;
  Client client(options);
  Session session(client);
  for (const char* path : {"/d", "/e"}) {
    const std::string url = limited.Url(path);
    Request twice = Req(url);
    // /d waits 1000 of the 1500 ms and is sent twice; /e waits the 500 ms left and is sent twice
    // as well. A pause after the last answer to /d would have taken those 500 ms, and /e would
    // have been sent once.
    twice.LaterRetries = 1;
    const FetchResult r = session.Fetch(twice);
    ASSERT_FALSE(r.Err) << path << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, 429) << path;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen["/d"], 2);
  EXPECT_EQ(seen["/e"], 2);
}

}  // namespace
}  // namespace sitegauge::http
