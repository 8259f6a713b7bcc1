// The retry rule and cancellation against a scripted server. The waits
// between tries are recorded rather than spent, except where a test is
// about the waiting itself; cancellations come once the server has the
// request, never after a guessed delay.
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "apiclient/inventory.h"
#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "testkit/server.h"
#include "testkit/wait.h"

using namespace std::chrono_literals;
using testkit::Reply;

namespace {

using ms = std::chrono::milliseconds;

errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& fl) {
    return fl.error();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

ms since(ctx::Clock::time_point t0) { return std::chrono::duration_cast<ms>(ctx::Clock::now() - t0); }

// The waits a client asked for between its tries, none of them spent.
class Waits {
public:
  apiclient::Option option() {
    return apiclient::WithRetryWait([this](const ctx::Context& c, std::chrono::nanoseconds d) {
      std::lock_guard<std::mutex> g(mu_);
      asked_.push_back(d);
      return !c.done();
    });
  }
  std::vector<std::chrono::nanoseconds> asked() const {
    std::lock_guard<std::mutex> g(mu_);
    return asked_;
  }

private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> asked_;
};

// Cancels c once cond holds (polled), as a user would once something is
// under way.
struct CancelWhen {
  std::thread t;
  CancelWhen(const ctx::Context& c, std::function<bool()> cond)
      : t([c, cond] {
          testkit::waitUntil(cond);
          c.cancel();
        }) {}
  ~CancelWhen() { t.join(); }
};

class RetryTest : public ::testing::Test {
protected:
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  Waits waits;
  apiclient::Client client = apiclient::New(srv.url(), "tok", waits.option());
};

TEST_F(RetryTest, ServerErrorsThenSuccessBacksOffTwice) {
  srv.script("GET", "/api/v1/t", {testkit::text(503, "busy"), testkit::text(503, "busy"), testkit::json(200, "{}")});
  client.doJSON(bg, "GET", "/api/v1/t", std::nullopt, nullptr);
  EXPECT_EQ(srv.count(), 3u);
  auto w = waits.asked();
  ASSERT_EQ(w.size(), 2u);
  // 100 ms and 200 ms plus up to a quarter of jitter.
  EXPECT_GE(w[0], 100ms);
  EXPECT_LE(w[0], 125ms);
  EXPECT_GE(w[1], 200ms);
  EXPECT_LE(w[1], 250ms);
}

TEST_F(RetryTest, ExhaustedRetriesReturnTheLastAnswer) {
  srv.script("GET", "/api/v1/t",
             {testkit::text(503, "one"), testkit::text(502, "two"), testkit::text(503, "three")});
  errs::Error e = failureOf([&] { client.doJSON(bg, "GET", "/api/v1/t", std::nullopt, nullptr); });
  const auto* a = errs::as<apiclient::APIError>(e);
  ASSERT_NE(a, nullptr) << e.message();
  EXPECT_EQ(a->Message, "three");
  EXPECT_TRUE(errs::is(e, apiclient::ErrServer));
  EXPECT_FALSE(errs::is(e, apiclient::ErrTransport));
  EXPECT_EQ(srv.count(), 3u);
}

TEST_F(RetryTest, AttemptsPerMethodAndOutcome) {
  struct Case {
    std::string name, method;
    std::vector<Reply> replies;
    size_t attempts;
    int status;  // 0: no response, a transportError
  } cases[] = {
      {"429 exhausted", "GET", {testkit::text(429, "slow down")}, 3, 429},
      {"POST not retried", "POST", {testkit::text(503, "busy")}, 1, 503},
      {"PUT not retried", "PUT", {testkit::text(502, "busy")}, 1, 502},
      {"DELETE not retried", "DELETE", {testkit::text(500, "busy")}, 1, 500},
      {"4xx not retried", "GET", {testkit::text(404, "nope")}, 1, 404},
      {"dropped connection retried", "GET", {testkit::dropConnection(), testkit::json(200, "{}")}, 2, 200},
      {"dropped three times", "GET", {testkit::dropConnection()}, 3, 0},
      {"dropped POST", "POST", {testkit::dropConnection()}, 1, 0},
      // A cut error body still reports the answer.
      {"cut error body retried", "GET", {testkit::dropConnection(503)}, 3, 503},
      {"cut error body POST", "POST", {testkit::dropConnection(500)}, 1, 500},
  };
  for (auto& c : cases) {
    testkit::Server s;
    Waits w;
    auto cl = apiclient::New(s.url(), "tok", w.option());
    s.script(c.method, "/api/v1/x", c.replies);
    apiclient::Response resp;
    errs::Error e = errs::capture([&] { resp = cl.send(bg, c.method, "/api/v1/x", std::nullopt); });
    EXPECT_EQ(s.count(), c.attempts) << c.name;
    EXPECT_EQ(w.asked().size(), c.attempts - 1) << c.name;
    if (c.status == 0) {
      EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << c.name << ": " << e.message();
      EXPECT_NE(errs::as<apiclient::transportError>(e), nullptr) << c.name;
      EXPECT_TRUE(e.message().starts_with("console at " + s.url() + ": ")) << e.message();
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
      EXPECT_EQ(resp.status, c.status) << c.name;
    }
  }
}

TEST_F(RetryTest, RetryAfterReplacesTheBackoffOnlyWhenSmallWholeSeconds) {
  struct Case {
    std::string value;
    ms min, max;
  } cases[] = {
      {"120", 100ms, 125ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 100ms, 125ms},
      {"0", 100ms, 125ms},
      {"-1", 100ms, 125ms},
      {"1.5", 100ms, 125ms},
      {" 1 ", 1000ms, 1000ms},
      {"2", 2000ms, 2000ms},  // no jitter on top
  };
  for (const auto& c : cases) {
    testkit::Server s;
    Waits w;
    auto cl = apiclient::New(s.url(), "tok", w.option());
    s.script("GET", "/api/v1/r", {testkit::text(429, "wait").header("Retry-After", c.value), testkit::json(200, "{}")});
    cl.doJSON(bg, "GET", "/api/v1/r", std::nullopt, nullptr);
    EXPECT_EQ(s.count(), 2u) << c.value;
    auto asked = w.asked();
    ASSERT_EQ(asked.size(), 1u) << c.value;
    EXPECT_GE(asked[0], c.min) << c.value;
    EXPECT_LE(asked[0], c.max) << c.value;
  }
}

TEST_F(RetryTest, CancelDuringRetryWaitReturnsAtOnce) {
  srv.on("GET", "/api/v1/w", testkit::text(503, "later").header("Retry-After", "30"));
  std::promise<void> waiting;
  auto cl = apiclient::New(srv.url(), "tok", apiclient::WithRetryWait([&](const ctx::Context& c, std::chrono::nanoseconds d) {
                             waiting.set_value();
                             return c.sleep(d);
                           }));
  auto waitStarted = waiting.get_future().share();
  ctx::Context c = ctx::withCancel(bg);
  auto t0 = ctx::Clock::now();
  errs::Error e;
  {
    CancelWhen cancel(c, [waitStarted] { return waitStarted.wait_for(0s) == std::future_status::ready; });
    e = failureOf([&] { cl.doJSON(c, "GET", "/api/v1/w", std::nullopt, nullptr); });
  }
  EXPECT_LT(since(t0), 20s);  // not the 30 s the server asked for
  EXPECT_EQ(e.message(), "console at " + srv.url() + ": context canceled");
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));
  EXPECT_TRUE(errs::is(e, ctx::Canceled));
  EXPECT_FALSE(errs::is(e, apiclient::ErrServer));
  EXPECT_EQ(srv.count(), 1u);
}

TEST_F(RetryTest, CancelDuringSlowTransferReturnsAtOnce) {
  srv.on("GET", "/api/v1/slow", testkit::json(200, "{}").after(10min));
  srv.on("POST", "/api/v1/slow", testkit::json(200, "{}").after(10min));
  for (std::string method : {"GET", "POST"}) {
    ctx::Context c = ctx::withCancel(bg);
    auto t0 = ctx::Clock::now();
    errs::Error e;
    {
      CancelWhen cancel(c, [&] { return !srv.requests(method, "/api/v1/slow").empty(); });
      e = failureOf([&] { client.doJSON(c, method, "/api/v1/slow", std::nullopt, nullptr); });
    }
    EXPECT_LT(since(t0), 60s) << method;
    EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << method;
    EXPECT_TRUE(errs::is(e, ctx::Canceled)) << method;
    EXPECT_TRUE(e.message().ends_with("context canceled")) << e.message();
  }
  EXPECT_EQ(srv.count(), 2u);  // a cancelled GET is not tried again
}

TEST_F(RetryTest, DeadlinesAndTimeouts) {
  srv.on("GET", "/api/v1/slow", testkit::json(200, "{}").after(10min));
  // The caller's deadline.
  auto t0 = ctx::Clock::now();
  ctx::Context c = ctx::withTimeout(bg, 150ms);
  errs::Error e = failureOf([&] { client.doJSON(c, "GET", "/api/v1/slow", std::nullopt, nullptr); });
  EXPECT_GE(since(t0), 150ms);
  EXPECT_LT(since(t0), 60s);
  EXPECT_TRUE(errs::is(e, ctx::DeadlineExceeded)) << e.message();
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));

  // The client's own per-request timeout applies to every try.
  Waits w;
  auto quick = apiclient::New(srv.url(), "tok", apiclient::WithTimeout(100ms), w.option());
  // A try cut by its timeout may never reach the server on a loaded
  // machine, so the tries are counted by the waits between them; the
  // server may only bound them from above.
  size_t before = srv.requests("GET", "/api/v1/slow").size();
  t0 = ctx::Clock::now();
  e = failureOf([&] { quick.doJSON(bg, "GET", "/api/v1/slow", std::nullopt, nullptr); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << e.message();
  EXPECT_FALSE(errs::is(e, ctx::DeadlineExceeded));
  EXPECT_LE(srv.requests("GET", "/api/v1/slow").size() - before, 3u);
  EXPECT_EQ(w.asked().size(), 2u);  // three tries
  EXPECT_GE(since(t0), 300ms);  // three timeouts

  // An already-cancelled context sends nothing.
  ctx::Context done = ctx::withCancel(bg);
  done.cancel();
  e = failureOf([&] { client.doRaw(done, "GET", "/healthz", 10); });
  EXPECT_TRUE(errs::is(e, ctx::Canceled));
  EXPECT_EQ(srv.requests("GET", "/healthz").size(), 0u);
}

TEST_F(RetryTest, UnreachableConsoleAndTheRealWait) {
  // A port nothing listens on: taken from a server that has gone away.
  std::string url;
  {
    testkit::Server gone;
    url = gone.url();
  }
  // No wait option: the client spends its backoff for real.
  auto cl = apiclient::New(url, "tok");
  auto t0 = ctx::Clock::now();
  errs::Error e = failureOf([&] { apiclient::InventoryAPI(cl).Health(bg); });
  EXPECT_GE(since(t0), 300ms);  // two backoffs
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));
  EXPECT_TRUE(e.message().starts_with("console at " + url + ": Get \"" + url + "/healthz\": ")) << e.message();
}

}  // namespace
