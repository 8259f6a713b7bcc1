// The changing endpoints through the project's client: what the topology
// shows pending until hosts apply it, refusals on the sentinels callers
// match, and bodies the emulator cannot read.
#include <gtest/gtest.h>
#include <httplib.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "ctx/context.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

// Each test gets its own server on a port the system picks (port 0), holding a demo account with a
// fixed clock. Requests go through the client over HTTP, while server->account() reaches the same
// account directly, for steps that the API is not used for here.
class Changes : public ::testing::Test {
protected:
  void SetUp() override {
    Account a = demoAccount(1'800'000'000);
    a.Clock = 1'800'000'000;
    server = std::make_unique<Server>(Options{"tok", std::move(a), "127.0.0.1:0", false});
    server->start();
  }
  // Unlike a throwing lookup, this records a failure and lets the test go on. The empty host it
  // then returns is static so that the reference stays valid after the call; a found host lives
  // only as long as t.
  const apiclient::Daemon& daemon(const apiclient::Topology& t, const std::string& name) {
    for (const auto& d : t.Daemons) {
      if (d.Name == name) return d;
    }
    ADD_FAILURE() << "no host " << name;
    static apiclient::Daemon none;
    return none;
  }

  std::unique_ptr<Server> server;
  // A stand-by address, since the server's port is not known until SetUp has run. Tests that use
  // this client first replace it with one built from baseURL().
  apiclient::Client client = apiclient::New("http://127.0.0.1:1", "tok");
  ctx::Context cx;
};

TEST_F(Changes, PendingUntilTheHostAppliesIt) {
  client = apiclient::New(server->baseURL(), "tok");
  apiclient::Export e;
  e.Daemon = "alice/web1";
  e.Name = "worker";
  e.Container = "worker";
  e.Port = 8080;
  e.Proto = "http";
  e.Public = true;
  // The export, proxy port and gateway are added in this order, which the audit check at the end
  // reads backwards.
  apiclient::PublishingAPI(client).AddExport(cx, e);
  apiclient::PublishingAPI(client).AddProxyPort(cx, "alice/web1", "127.0.0.1:16000", "tcp", "alice/db1/postgres");
  apiclient::PublishingAPI(client).AddGateway(cx, "alice/gw", 9443, "tcp", "alice/web1/api");

  auto t = apiclient::InventoryAPI(client).Topology(cx);
  const auto& web1 = daemon(t, "alice/web1");
  // Asserted, not just expected, because back() on an empty list is undefined. New records are
  // appended, so the last entry is the one just added.
  ASSERT_FALSE(web1.PendingExports.empty());
  EXPECT_EQ(web1.PendingExports.back().Name, "worker");
  ASSERT_FALSE(web1.PendingAssigned.empty());
  EXPECT_EQ(web1.PendingAssigned.back().Listen, "127.0.0.1:16000");
  const auto& gw = daemon(t, "alice/gw");
  ASSERT_FALSE(gw.PendingGateways.empty());
  EXPECT_EQ(gw.PendingGateways.back().Port, 9443);

  // Plays the part of the hosts: pending records are applied on the server's account directly,
  // with no request.
  server->account()->settle();
  // Assigning to t replaces its hosts, so web1 and gw from above must not be read any more; the
  // hosts are looked up again.
  t = apiclient::InventoryAPI(client).Topology(cx);
  const auto& applied = daemon(t, "alice/web1");
  // Looks for this one export instead of an empty list, so that other pending exports on the host
  // do not matter.
  EXPECT_TRUE(std::none_of(applied.PendingExports.begin(), applied.PendingExports.end(),
                           [](const auto& x) { return x.Name == "worker"; }));
  bool routed = false;
  // A route is expected because the export was added with Public set.
  for (const auto& r : t.Routes) routed = routed || (r.Daemon == "alice/web1" && r.App == "worker");
  EXPECT_TRUE(routed);
  EXPECT_TRUE(std::any_of(applied.ProxyPorts.begin(), applied.ProxyPorts.end(),
                          [](const auto& p) { return p.Listen == "127.0.0.1:16000" && p.Source == "console"; }));
  const auto& gwApplied = daemon(t, "alice/gw");
  EXPECT_TRUE(std::any_of(gwApplied.GatewayPorts.begin(), gwApplied.GatewayPorts.end(),
                          [](const auto& g) { return g.Port == 9443 && g.State == "active"; }));

  // The audit log records each change, newest first.
  auto log = apiclient::InventoryAPI(client).Audits(cx, 3);
  // The demo account brings audit records of its own; the limit of 3 cuts the answer down to this
  // test's changes.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Action, "gateway.add");
  EXPECT_EQ(log[1].Action, "proxy_port.add");
  EXPECT_EQ(log[2].Action, "export.add");
}

TEST_F(Changes, RefusalsMatchTheSentinels) {
  client = apiclient::New(server->baseURL(), "tok");
  auto err = errs::capture([&] { apiclient::PublishingAPI(client).RemoveDaemon(cx, "alice/ghost"); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrNotFound)) << err.message();
  // The app exists but the user does not: an unknown grantee counts as not found, not as invalid
  // input.
  err = errs::capture([&] { apiclient::PublishingAPI(client).AddGrant(cx, "alice/web1/site", "nobody"); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrNotFound)) << err.message();
  err = errs::capture([&] { apiclient::PublishingAPI(client).AddGrant(cx, "alice/db1/postgres", "bob"); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrConflict)) << err.message();
  err = errs::capture([&] { apiclient::PublishingAPI(client).CreateUser(cx, "eve", "not an address"); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrInvalid)) << err.message();
  err = errs::capture([&] { apiclient::FleetAPI(client).SetUpdateTarget(cx, {}); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrInvalid)) << err.message();

  // A full quota refuses one more item.
  server->account()->Quotas["viewers"] = jsonio::Raw{"3"};
  // The quota was lowered on the account itself, to a number the demo account's viewers already
  // fill, so a single addition is enough to be refused.
  err = errs::capture([&] { apiclient::PublishingAPI(client).AddAppViewer(cx, "alice/web1/api", "bob"); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrQuota)) << err.message();
}

TEST_F(Changes, UnreadableBodiesAreBadRequests) {
  // Plain HTTP is used because the typed client encodes its own bodies and could not send broken
  // ones.
  httplib::Client http("127.0.0.1", server->port());
  httplib::Headers auth{{"Authorization", "Bearer tok"}};
  // In turn: no body, cut-off JSON, a field of the wrong type, and an array where an object
  // belongs. All four must give the same status and code.
  for (const char* body : {"", "{", R"({"daemon":5})", "[]"}) {
    auto r = http.Post("/api/v1/proxy-ports", auth, body, "application/json");
    // The result is empty when the connection itself fails, so it must be checked before r-> is
    // used.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_NE(r->body.find(R"("code":"invalid_request")"), std::string::npos) << r->body;
  }
  // The path exists but not for this method, so the answer is 405 and not 404. Allow is compared
  // as a whole string, so the order of the methods matters too.
  auto r = http.Patch("/api/v1/proxy-ports", auth, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->get_header_value("Allow"), "POST, DELETE");
}

}  // namespace
}  // namespace devconsole
