// Hosts that ask to be asked later, and hosts that go away for a while or for
// good after they have answered: what the client waits for, what it sends
// again, and what it gives up on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

TEST(RetryAfterTest, TheWaitAnAnswerAsksFor) {
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20
  struct Row {
    const char* label;
    int status;
    const char* retryAfter;
    int tries;
    std::optional<std::chrono::milliseconds> want;
  };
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
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RetryAfter(row.status, row.retryAfter, row.tries, now), row.want) << row.label;
  }
}

// A loopback server that can go away and come back on the same port.
class Intermittent {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit Intermittent(Handler handler) : handler_(std::move(handler)) { Up(); }
  ~Intermittent() { Down(); }

  void Up() {
    std::lock_guard lock(mu_);
    if (server_) return;
    server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      requests_.fetch_add(1);
      handler_(req, res);
    });
    if (port_ == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
      ASSERT_TRUE(server_->bind_to_port("127.0.0.1", port_)) << "port " << port_ << " was taken";
    }
    thread_ = std::jthread([s = server_.get()] { s->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  // From here on connections to the port are refused.
  void Down() {
    std::lock_guard lock(mu_);
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }

  [[nodiscard]] std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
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
  std::function<void(std::size_t)> Then = nullptr;  // with the count so far

  void Attach(ClientOptions& o) {
    o.Backoff = {5ms, 10ms, 20ms, 40ms, 80ms};
    o.OnBackoffWait = [this](std::string_view origin, std::chrono::milliseconds) {
      std::size_t n = 0;
      {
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

TEST(BackoffTest, HostBackDuringTheBackOffAnswersAndItsOtherRequestsWaitedForIt) {
  Intermittent host(answerOk);
  Waits waits;
  ClientOptions options = WithTimeout(5s);
  waits.Attach(options);
  Client client(options);
  ASSERT_FALSE(Get(client, host.Url("/first")).Err);

  host.Down();
  // While the first request backs off, a second one to the host waits for it
  // rather than failing, and begins no back-off of its own.
  std::optional<FetchResult> other;
  std::thread second;
  waits.Then = [&](std::size_t n) {
    if (n == 1) second = std::thread([&] { other = Get(client, host.Url("/other")); });
    if (n == 3) host.Up();
  };
  const FetchResult r = Get(client, host.Url("/again"));
  ASSERT_TRUE(second.joinable());
  second.join();
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "ok");
  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE(other->Err) << ErrText(*other);
  EXPECT_EQ(other->Resp.Body, "ok");
  std::lock_guard lock(waits.Mu);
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
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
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
      const std::string tail = m.substr(m.find("\": ") + 3);
      if (cause.empty()) cause = tail;
      EXPECT_EQ(tail, cause) << m;
    }
  }
  EXPECT_TRUE(cause.ends_with("connect: connection refused")) << cause;
  EXPECT_EQ(host.Requests(), 1);

  // The host is down for the rest of the run, even once it is back.
  host.Up();
  const FetchResult later = Get(client, host.Url("/later"));
  EXPECT_EQ(ErrText(later), "Get \"" + host.Url("/later") + "\": " + cause);
  EXPECT_EQ(waits.Count(), options.Backoff.size());
}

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
  EXPECT_EQ(waits.Count(), 1U);
}

TEST(LaterTest, AnswersThatAskToComeBackLater) {
  // Each path answers its list of statuses in turn, then 200.
  struct Row {
    const char* label;
    const char* path;
    std::vector<int> statuses;
    const char* retryAfter;
    int wantStatus;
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
  once.LaterRetries = 0;
  const FetchResult first = session.Fetch(once);
  ASSERT_FALSE(first.Err) << ErrText(first);
  EXPECT_EQ(first.Resp.StatusCode, 429);

  // The limited host is left alone for 30 s: a request to it waits, and ends
  // when stopped, having sent nothing.
  std::stop_source stop;
  std::optional<FetchResult> waited;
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
  stop.request_stop();
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(ErrText(*waited), "Get \"" + secondUrl + "\": context canceled");
  EXPECT_EQ(limited.RequestCount(), 1);
}

}  // namespace
}  // namespace sitegauge::http
