// The project's own client against the emulator: every read method decodes
// what the emulator serves, and every refusal lands on the sentinel the
// client's callers test for.
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "ctx/context.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

// Starts a server with the demo account for each test; client() then builds clients for it with
// whatever token a test needs. Retries skip their pauses, so the tests of failing requests do not
// wait.
class ClientContract : public ::testing::Test {
protected:
  void SetUp() override {
    Account a = demoAccount(1'800'000'000);
    a.Clock = 1'800'000'000;
    server = std::make_unique<Server>(Options{"tok", std::move(a), "127.0.0.1:0", false});
    server->start();
  }
  // Reads baseURL() on each call, so a client made before the server is replaced still points at
  // the old one.
  apiclient::Client client(const std::string& token = "tok") {
    return apiclient::New(server->baseURL(), token, apiclient::WithoutRetryWait());
  }

  template <class F>
  static errs::Error failure(F&& f) {
    // Turns the thrown failure into a value that errs::is can match. If f does not throw, the
    // result tests as false, which the callers assert on.
    return errs::capture(std::forward<F>(f));
  }

  std::unique_ptr<Server> server;
  ctx::Context cx;
};

TEST_F(ClientContract, EveryReadMethodDecodesTheDemoAccount) {
  auto c = client();
  EXPECT_EQ(apiclient::InventoryAPI(c).Health(cx), "ok");
  auto topo = apiclient::InventoryAPI(c).Topology(cx);
  // The counts here and below are those of the demo seed, so adding or removing a seed record
  // means updating them.
  EXPECT_EQ(topo.Daemons.size(), 8u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Info(cx).ControlPort, "7443");
  EXPECT_NE(apiclient::InventoryAPI(c).CA(cx).find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(apiclient::InventoryAPI(c).Limits(cx, "bob").Username, "bob");
  EXPECT_EQ(apiclient::InventoryAPI(c).AppViewers(cx, "alice/web1/grafana").size(), 1u);
  EXPECT_EQ(apiclient::InventoryAPI(c).HealthChecks(cx, "alice/web1").size(), 2u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Uptime(cx, "week", "alice/db1/postgres").Services.size(), 1u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Exports(cx).size(), 8u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Gateways(cx).size(), 5u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Grants(cx).size(), 2u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Reports(cx).size(), 3u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Takedowns(cx).size(), 2u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Usage(cx).size(), 4u);
  EXPECT_EQ(apiclient::InventoryAPI(c).Users(cx).size(), 3u);
  EXPECT_EQ(apiclient::FleetAPI(c).Updates(cx).UpdateTarget, "1.4.1");
  EXPECT_EQ(apiclient::InventoryAPI(c).WebDefaultSite(cx).Mode, "page");

  // Forgets the calls made above, so that entry 0 is the audit request and not the health check.
  server->clearRequests();
  auto audit = apiclient::InventoryAPI(c).Audits(cx, 100);
  EXPECT_EQ(audit.size(), 8u);
  EXPECT_EQ(server->requests().at(0).target, "/api/v0/audit?limit=100");
}

TEST_F(ClientContract, RefusalsMatchTheirSentinels) {
  // Added to the running server's account, so the token works from the next request on. It has the
  // read scope alone, which the admin listings refuse.
  server->account()->Tokens.push_back({"reader", {"read"}});
  struct Case {
    const char* name;
    std::function<void()> call;
    // A reference to the client library's own sentinel, since errs::is is asked about that very
    // object.
    const errs::Error& sentinel;
    // Set where two sentinels could be mixed up: an unknown user must match ErrNotFound without
    // also matching ErrEndpointMissing. Null skips this second check.
    const errs::Error* notSentinel;
  };
  // The calls in the table capture these clients by reference, so they must be declared before it
  // and outlive the loop.
  auto good = client();
  auto stranger = client("wrong");
  auto reader = client("reader");
  const Case cases[] = {
      {"wrong token", [&] { apiclient::InventoryAPI(stranger).Topology(cx); }, apiclient::ErrUnauthorized, nullptr},
      {"scope", [&] { apiclient::InventoryAPI(reader).Users(cx); }, apiclient::ErrScopeDenied, nullptr},
      {"bad window", [&] { apiclient::InventoryAPI(good).Uptime(cx, "fortnight"); }, apiclient::ErrInvalid, nullptr},
      {"unknown user", [&] { apiclient::InventoryAPI(good).Limits(cx, "zed"); }, apiclient::ErrNotFound, &apiclient::ErrEndpointMissing},
      {"missing endpoint", [&] { good.doRaw(cx, "GET", "/api/v1/nothing-here", 1024); }, apiclient::ErrEndpointMissing,
       nullptr},
  };
  for (const auto& c : cases) {
    errs::Error e = failure(c.call);
    // Stops if the call went through, since there would be no error to compare.
    ASSERT_TRUE(e) << c.name;
    EXPECT_TRUE(errs::is(e, c.sentinel)) << c.name << ": " << e.message();
    if (c.notSentinel) {
      EXPECT_FALSE(errs::is(e, *c.notSentinel)) << c.name;
    }
  }
  auto scopes = apiclient::ScopeDenied(failure([&] { apiclient::InventoryAPI(reader).Reports(cx); }));
  ASSERT_TRUE(scopes.has_value());
  // The scopes reported are those the endpoint requires, not the "read" scope that the token
  // holds.
  EXPECT_EQ(*scopes, std::vector<std::string>{"admin"});
}

TEST_F(ClientContract, RetriedGETsRideOutInjectedFailures) {
  // Two failures are absorbed and three, below, are not, so a GET gets three attempts: here the
  // third one succeeds.
  server->failNext(2, Fault{});
  EXPECT_EQ(apiclient::InventoryAPI(client()).Topology(cx).Daemons.size(), 8u);

  // One fault for each attempt, so the last one reaches the caller, as ErrServer for the 503.
  server->failNext(3, Fault::envelope(503, "internal", "maintenance"));
  errs::Error e = failure([&] { apiclient::InventoryAPI(client()).Info(cx); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrServer)) << e.message();
}

TEST_F(ClientContract, NullListsComeBackEmpty) {
  // Drops the server from SetUp first; the new one takes its place in the fixture, where client()
  // finds it.
  server.reset();
  Account empty;
  empty.Username = "nobody";
  // The last option is true only in this test. Together with an account that has no records, it
  // makes the server answer with the null lists that the client must turn into empty ones.
  server = std::make_unique<Server>(Options{"tok", std::move(empty), "127.0.0.1:0", true});
  server->start();
  auto c = client();
  EXPECT_TRUE(apiclient::InventoryAPI(c).Topology(cx).Daemons.empty());
  EXPECT_TRUE(apiclient::InventoryAPI(c).Exports(cx).empty());
  EXPECT_TRUE(apiclient::InventoryAPI(c).Users(cx).empty());
}

}  // namespace
}  // namespace devconsole
