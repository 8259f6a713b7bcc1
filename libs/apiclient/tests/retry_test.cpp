// The retry rule and cancellation, timed against a scripted server.
#include <thread>

#include <gtest/gtest.h>

#include "apiclient/inventory.h"
#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "testkit/server.h"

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

ms gap(const std::vector<testkit::Request>& rs, size_t i) {
  return std::chrono::duration_cast<ms>(rs[i].at - rs[i - 1].at);
}

struct CancelLater {
  std::thread t;
  CancelLater(const ctx::Context& c, ms d)
      : t([c, d] {
          std::this_thread::sleep_for(d);
          c.cancel();
        }) {}
  ~CancelLater() { t.join(); }
};

class RetryTest : public ::testing::Test {
protected:
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  apiclient::Client client = apiclient::New(srv.url(), "tok");
};

TEST_F(RetryTest, ServerErrorsThenSuccessBacksOffTwice) {
  srv.script("GET", "/api/v1/t", {testkit::text(503, "busy"), testkit::text(503, "busy"), testkit::json(200, "{}")});
  client.doJSON(bg, "GET", "/api/v1/t", std::nullopt, nullptr);
  auto rs = srv.requests();
  ASSERT_EQ(rs.size(), 3u);
  // 100 ms and 200 ms plus up to a quarter of jitter (and scheduling slack).
  EXPECT_GE(gap(rs, 1), 100ms);
  EXPECT_LT(gap(rs, 1), 125ms + 150ms);
  EXPECT_GE(gap(rs, 2), 200ms);
  EXPECT_LT(gap(rs, 2), 250ms + 150ms);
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
    auto cl = apiclient::New(s.url(), "tok");
    s.script(c.method, "/api/v1/x", c.replies);
    apiclient::Response resp;
    errs::Error e = errs::capture([&] { resp = cl.send(bg, c.method, "/api/v1/x", std::nullopt); });
    EXPECT_EQ(s.count(), c.attempts) << c.name;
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
      {"120", 100ms, 400ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 100ms, 400ms},
      {"0", 100ms, 400ms},
      {"-1", 100ms, 400ms},
      {"1.5", 100ms, 400ms},
      {" 1 ", 1000ms, 1400ms},
  };
  for (const auto& c : cases) {
    testkit::Server s;
    auto cl = apiclient::New(s.url(), "tok");
    s.script("GET", "/api/v1/r", {testkit::text(429, "wait").header("Retry-After", c.value), testkit::json(200, "{}")});
    cl.doJSON(bg, "GET", "/api/v1/r", std::nullopt, nullptr);
    auto rs = s.requests();
    ASSERT_EQ(rs.size(), 2u) << c.value;
    EXPECT_GE(gap(rs, 1), c.min) << c.value;
    EXPECT_LT(gap(rs, 1), c.max) << c.value;
  }
}

TEST_F(RetryTest, RetryAfterTwoSecondsWaitsTwoSeconds) {
  srv.script("GET", "/api/v1/r", {testkit::text(503, "wait").header("Retry-After", "2"), testkit::json(200, "{}")});
  client.doJSON(bg, "GET", "/api/v1/r", std::nullopt, nullptr);
  auto rs = srv.requests();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_GE(gap(rs, 1), 2000ms);
  EXPECT_LT(gap(rs, 1), 2400ms);  // no jitter on top
}

TEST_F(RetryTest, CancelDuringRetryWaitReturnsAtOnce) {
  srv.on("GET", "/api/v1/w", testkit::text(503, "later").header("Retry-After", "30"));
  ctx::Context c = ctx::withCancel(bg);
  auto t0 = ctx::Clock::now();
  errs::Error e;
  {
    CancelLater cancel(c, 100ms);
    e = failureOf([&] { client.doJSON(c, "GET", "/api/v1/w", std::nullopt, nullptr); });
  }
  EXPECT_LT(since(t0), 1000ms);
  EXPECT_EQ(e.message(), "console at " + srv.url() + ": context canceled");
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));
  EXPECT_TRUE(errs::is(e, ctx::Canceled));
  EXPECT_FALSE(errs::is(e, apiclient::ErrServer));
  EXPECT_EQ(srv.count(), 1u);
}

TEST_F(RetryTest, CancelDuringSlowTransferReturnsAtOnce) {
  srv.on("GET", "/api/v1/slow", testkit::json(200, "{}").after(30s));
  srv.on("POST", "/api/v1/slow", testkit::json(200, "{}").after(30s));
  for (std::string method : {"GET", "POST"}) {
    ctx::Context c = ctx::withCancel(bg);
    auto t0 = ctx::Clock::now();
    errs::Error e;
    {
      CancelLater cancel(c, 100ms);
      e = failureOf([&] { client.doJSON(c, method, "/api/v1/slow", std::nullopt, nullptr); });
    }
    EXPECT_LT(since(t0), 1000ms) << method;
    EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << method;
    EXPECT_TRUE(errs::is(e, ctx::Canceled)) << method;
    EXPECT_TRUE(e.message().ends_with("context canceled")) << e.message();
  }
  EXPECT_EQ(srv.count(), 2u);  // a cancelled GET is not tried again
}

TEST_F(RetryTest, DeadlinesAndTimeouts) {
  srv.on("GET", "/api/v1/slow", testkit::json(200, "{}").after(30s));
  // The caller's deadline.
  auto t0 = ctx::Clock::now();
  ctx::Context c = ctx::withTimeout(bg, 150ms);
  errs::Error e = failureOf([&] { client.doJSON(c, "GET", "/api/v1/slow", std::nullopt, nullptr); });
  EXPECT_LT(since(t0), 1000ms);
  EXPECT_TRUE(errs::is(e, ctx::DeadlineExceeded)) << e.message();
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));

  // The client's own per-request timeout applies to every try.
  auto quick = apiclient::New(srv.url(), "tok", apiclient::WithTimeout(100ms));
  t0 = ctx::Clock::now();
  e = failureOf([&] { quick.doJSON(bg, "GET", "/api/v1/slow", std::nullopt, nullptr); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << e.message();
  EXPECT_FALSE(errs::is(e, ctx::DeadlineExceeded));
  EXPECT_EQ(srv.requests("GET", "/api/v1/slow").size(), 4u);  // 1 + 3 tries
  EXPECT_GE(since(t0), 300ms + 300ms);                        // three timeouts and two waits
  EXPECT_LT(since(t0), 2000ms);

  // An already-cancelled context sends nothing.
  ctx::Context done = ctx::withCancel(bg);
  done.cancel();
  e = failureOf([&] { client.doRaw(done, "GET", "/healthz", 10); });
  EXPECT_TRUE(errs::is(e, ctx::Canceled));
  EXPECT_EQ(srv.requests("GET", "/healthz").size(), 0u);
}

TEST_F(RetryTest, UnreachableConsole) {
  // A port nothing listens on: taken from a server that has gone away.
  std::string url;
  {
    testkit::Server gone;
    url = gone.url();
  }
  auto cl = apiclient::New(url, "tok");
  auto t0 = ctx::Clock::now();
  errs::Error e = failureOf([&] { apiclient::InventoryAPI(cl).Health(bg); });
  EXPECT_GE(since(t0), 300ms);  // two backoffs
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport));
  EXPECT_TRUE(e.message().starts_with("console at " + url + ": Get \"" + url + "/healthz\": ")) << e.message();
}

}  // namespace
