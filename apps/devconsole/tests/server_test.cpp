/*
 * Checks the emulator's HTTP surface with raw requests, so status codes, headers and bodies are
 * seen as sent. Each fixture test starts its own server on a free loopback port, with the demo
 * account at a fixed time, and talks to it through a plain HTTP client. Helpers fetch a path as a
 * raw response, as JSON or as one of the API client's types. Tests also reach behind the HTTP
 * interface: they edit the live account, queue faults, set delays or read the recorded requests,
 * then look at what the next response does. The last test builds servers by hand to check which
 * options are refused.
 */
#include "devconsole/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "devconsole/seed.h"
#include "testkit/wait.h"

namespace devconsole {
namespace {

using nlohmann::json;

// Serves as both the seed time and the clock of the demo account, so results do not depend on the
// day the tests run.
constexpr int64_t now = 1'800'000'000;
const std::string token = "test-token";

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override { start(demoAt(now)); }

  // Sets the clock to the second the records were seeded for, so their ages stay the same on each
  // run.
  static Account demoAt(int64_t t) {
    Account a = demoAccount(t);
    a.Clock = t;
    return a;
  }

  // Can be called again within a test to replace the server from SetUp with one holding another
  // account. The client has to be rebuilt as well, because the new server gets its own port, known
  // only after start().
  void start(Account a, bool nullLists = false) {
    server.reset();
    server = std::make_unique<Server>(Options{token, std::move(a), "127.0.0.1:0", nullLists});
    server->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // The time limits turn a server that hangs into a failed request instead of a test run that
    // does not end.
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
  }

  // An empty bearer sends no Authorization header at all, which is a different case from a header
  // with a wrong token.
  httplib::Result get(const std::string& path, const std::string& bearer = token) {
    httplib::Headers h;
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    return client->Get(path.c_str(), h);
  }

  // GET path with the token, expecting 200 and a JSON body.
  json getJSON(const std::string& path) {
    auto r = get(path);
    EXPECT_TRUE(r) << path;
    // EXPECT_TRUE does not leave the function, so this return keeps the missing response from
    // being dereferenced. The caller sees a JSON null.
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
    return json::parse(r->body);
  }

  // Reads the response into the API client's own type, so a field the client cannot decode shows
  // up here. If no response came, the failure is recorded and an empty value is returned.
  template <class T>
  T decode(const std::string& path) {
    auto r = get(path);
    T v{};
    EXPECT_TRUE(r && r->status == 200) << path;
    if (r) jsonio::decode(r->body, v);
    return v;
  }

  // Checks the JSON error shape shared by refusals. ASSERT_TRUE needs a void function and leaves
  // only this helper, not the test that called it.
  static void expectEnvelope(const httplib::Result& r, int status, const std::string& code) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << r->body;
    EXPECT_NE(r->get_header_value("Content-Type").find("json"), std::string::npos);
    json e = json::parse(r->body);
    EXPECT_EQ(e["error"]["code"], code) << r->body;
    // The status is repeated inside the body and has to agree with the one on the response line.
    EXPECT_EQ(e["error"]["status"], status);
    EXPECT_FALSE(e["error"]["message"].get<std::string>().empty());
  }

  std::unique_ptr<Server> server;
  std::unique_ptr<httplib::Client> client;
};

// Two tests walk this list: one expects a 401 from each path without a valid token, the other a
// 200 with JSON. A path added here gets both checks, so it must answer a plain GET with its
// parameters already filled in. The health and CA paths stay out because their bodies are not
// JSON.
const char* const readPaths[] = {
    "/api/v1/topology",     "/api/v1/info",        "/api/v1/limits",           "/api/v0/audit?limit=100",
    "/api/v1/app-viewers",  "/api/v1/health-checks", "/api/v1/services/uptime", "/api/v1/exports",
    "/api/v1/gateways",     "/api/v0/grants",      "/api/v0/reports",          "/api/v0/takedowns",
    "/api/v0/usage",        "/api/v0/users",       "/api/v0/updates",          "/api/v1/web/default-site",
    "/api/v1/signals",      "/api/v1/signals/sources",
};

TEST_F(ServerTest, HealthNeedsNoTokenAndIsPlainText) {
  auto r = client->Get("/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok\n");
  EXPECT_EQ(r->get_header_value("Content-Type").find("json"), std::string::npos);
}

TEST_F(ServerTest, EveryAPIPathRefusesMissingOrWrongTokens) {
  for (const char* p : readPaths) {
    expectEnvelope(get(p, ""), 401, "unauthorized");
    expectEnvelope(get(p, "wrong"), 401, "unauthorized");
  }
  // The token is checked before routing, so an unknown API path does not
  // tell a stranger what exists.
  expectEnvelope(get("/api/v1/nothing-here", ""), 401, "unauthorized");
  // A token without "Bearer " is no token.
  auto r = client->Get("/api/v1/info", httplib::Headers{{"Authorization", token}});
  expectEnvelope(r, 401, "unauthorized");
}

TEST_F(ServerTest, MissingEndpointsAreBarePlainText) {
  // An unknown path in a known API version, an unknown version, a path outside the API and the
  // root. All are sent with a valid token, so the 404 is about the path.
  for (const char* p : {"/api/v1/nothing-here", "/api/v2/topology", "/dist/version", "/"}) {
    auto r = get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 404) << p;
    EXPECT_EQ(r->get_header_value("Content-Type").find("json"), std::string::npos) << p;
    // No brace in the body means that no JSON error envelope was sent.
    EXPECT_EQ(r->body.find('{'), std::string::npos) << p;
  }
  auto r = client->Delete("/api/v1/info", httplib::Headers{{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  // A known path with the wrong method is told apart from an unknown path: 405, with the accepted
  // method in Allow.
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->get_header_value("Allow"), "GET");
}

TEST_F(ServerTest, EveryReadEndpointServesJSONWithoutNullLists) {
  for (const char* p : readPaths) {
    json j = getJSON(p);
    ASSERT_FALSE(j.is_null()) << p;
    // An array has no keys to look at. For objects the loop checks the top level and does not
    // descend into nested values.
    if (!j.is_object()) continue;
    for (const auto& [k, v] : j.items()) EXPECT_FALSE(v.is_null()) << p << " key " << k;
  }
  EXPECT_TRUE(getJSON("/api/v1/exports").is_array());
  EXPECT_TRUE(getJSON("/api/v0/audit?limit=5")["entries"].is_array());
}

TEST_F(ServerTest, InfoAndCADescribeTheSameAuthority) {
  auto info = decode<apiclient::Info>("/api/v1/info");
  EXPECT_EQ(info.ControlPort, "7443");
  EXPECT_EQ(info.CAFingerprint.rfind("sha256:", 0), 0u);
  // Seven characters for "sha256:" and 64 hexadecimal digits for the 32 bytes of the digest.
  EXPECT_EQ(info.CAFingerprint.size(), 7u + 64u);
  auto r = get("/api/v1/ca");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(r->body, server->caPEM());
}

TEST_F(ServerTest, ExportsAndGatewaysAgreeWithTheTopology) {
  auto topo = decode<apiclient::Topology>("/api/v1/topology");
  auto exports = decode<std::vector<apiclient::Export>>("/api/v1/exports");
  auto gateways = decode<std::vector<apiclient::Gateway>>("/api/v1/gateways");
  ASSERT_FALSE(exports.empty());
  ASSERT_FALSE(gateways.empty());

  for (const auto& e : exports) {
    auto d = std::find_if(topo.Daemons.begin(), topo.Daemons.end(), [&](const auto& x) { return x.Name == e.Daemon; });
    ASSERT_NE(d, topo.Daemons.end()) << e.Daemon;
    bool asApp = std::any_of(d->Apps.begin(), d->Apps.end(),
                             [&](const auto& a) { return a.Name == e.Name && a.Source == "console"; });
    bool pending = std::any_of(d->PendingExports.begin(), d->PendingExports.end(),
                               [&](const auto& p) { return p.Name == e.Name; });
    // On two booleans, "not equal" is an exclusive or. It fails when the export is listed in both
    // places and also when it is in neither.
    EXPECT_NE(asApp, pending) << e.Daemon << "/" << e.Name << " must be exactly one of app or pending";
  }
  // A gateway counts whether its port is live or still pending, so both lists are summed over all
  // hosts and must match the flat list.
  size_t published = 0;
  for (const auto& d : topo.Daemons) published += d.GatewayPorts.size() + d.PendingGateways.size();
  EXPECT_EQ(published, gateways.size());

  auto limits = decode<apiclient::Limits>("/api/v1/limits");
  EXPECT_EQ(limits.Username, "alice");
  EXPECT_EQ(limits.Used.at("gateways"), static_cast<int64_t>(gateways.size()));
}

TEST_F(ServerTest, ChangesToTheAccountShowUpInTheNextRead) {
  apiclient::Export e;
  e.Daemon = "alice/db1";
  e.Name = "adminer";
  e.Host = "127.0.0.1";
  e.Port = 8081;
  e.Proto = "http";
  e.Public = true;
  // Added straight to the live account without settling, so the next read must show it as pending.
  server->account()->Exports.push_back({e, false, ""});
  auto t = decode<apiclient::Topology>("/api/v1/topology");
  auto db = std::find_if(t.Daemons.begin(), t.Daemons.end(), [](const auto& d) { return d.Name == "alice/db1"; });
  ASSERT_NE(db, t.Daemons.end());
  ASSERT_EQ(db->PendingExports.size(), 1u);

  // settle() turns the pending export into a live one, and its route appears. The public name
  // joins the export, the host and the user: "adminer", "db1" and "alice".
  server->account()->settle();
  t = decode<apiclient::Topology>("/api/v1/topology");
  EXPECT_TRUE(std::any_of(t.Routes.begin(), t.Routes.end(),
                          [](const auto& r) { return r.Host == "adminer-db1-alice.halvane.test"; }));
}

TEST_F(ServerTest, AuditIsNewestFirstAndLimited) {
  auto log = decode<apiclient::AuditLog>("/api/v0/audit?limit=3");
  ASSERT_EQ(log.Entries.size(), 3u);
  EXPECT_GT(log.Entries[0].CreatedAt, log.Entries[1].CreatedAt);
  EXPECT_GT(log.Entries[1].ID, log.Entries[2].ID);
  server->account()->audit("test.event", "newest");
  EXPECT_EQ(decode<apiclient::AuditLog>("/api/v0/audit?limit=1").Entries.at(0).Detail, "newest");
  // Leaving the limit out is valid and returns more rows, while an empty value in the loop below
  // is refused.
  EXPECT_EQ(decode<apiclient::AuditLog>("/api/v0/audit").Entries.size(), 9u);
  // Zero, a negative number, a word, an empty value and a number with a trailing letter. "1x" must
  // not be read as 1.
  for (const char* bad : {"0", "-1", "x", "", "1x"}) {
    expectEnvelope(get(std::string("/api/v0/audit?limit=") + bad), 400, "invalid_request");
  }
}

TEST_F(ServerTest, QueryFiltersSelectRows) {
  auto viewers = decode<std::vector<apiclient::AppViewer>>("/api/v1/app-viewers?target=alice/web1/site");
  ASSERT_EQ(viewers.size(), 2u);
  for (const auto& v : viewers) EXPECT_EQ(v.Target, "alice/web1/site");
  // A filter that matches nothing is a successful read with an empty array, unlike the unknown
  // user below, which is a 404.
  EXPECT_EQ(getJSON("/api/v1/app-viewers?target=nobody/x/y"), json::array());

  auto checks = decode<std::vector<apiclient::HealthCheck>>("/api/v1/health-checks?daemon=alice/db1");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].Disable);

  // The target is sent with "%2F" for each slash and must match the same service as the plain
  // spelling.
  auto up = decode<apiclient::Uptime>("/api/v1/services/uptime?target=alice%2Fweb1%2Fsite&window=hour");
  EXPECT_EQ(up.Window, "hour");
  ASSERT_EQ(up.Services.size(), 1u);
  EXPECT_EQ(up.Services[0].Samples.size(), 12u);
  EXPECT_EQ(decode<apiclient::Uptime>("/api/v1/services/uptime").Window, "day");
  expectEnvelope(get("/api/v1/services/uptime?window=fortnight"), 400, "invalid_request");

  expectEnvelope(get("/api/v1/limits?user=nobody"), 404, "not_found");
  EXPECT_EQ(decode<apiclient::Limits>("/api/v1/limits?user=bob").Username, "bob");
}

TEST_F(ServerTest, ScopedTokensAreRefusedWithTheScopesThatWouldDo) {
  // Tokens are looked up in the live account, so one added now works without a restart.
  server->account()->Tokens.push_back({"read-only", {"read"}});
  EXPECT_EQ(get("/api/v1/topology", "read-only")->status, 200);
  EXPECT_EQ(get("/api/v1/info", "read-only")->status, 200);
  auto r = get("/api/v0/users", "read-only");
  expectEnvelope(r, 403, "scope_denied");
  json e = json::parse(r->body)["error"];
  EXPECT_EQ(e["message"], "this API token's scope does not cover this endpoint");
  // The refusal lists the scopes that would have been enough, so a caller can tell which token to
  // use.
  EXPECT_EQ(e["scopes_allowed"], json({"admin"}));
}

TEST_F(ServerTest, FaultsReplaceTheNextResponses) {
  Fault f;
  f.retryAfter = "2";
  f.pathPrefix = "/api/v1/topology";
  // The fault for topology is queued first and is good for two requests. The info request does not
  // match its prefix, passes over it and takes the second fault. The two topology requests then
  // use up the first, and the third is served normally. No status is set on it, so the 503 is the
  // default.
  server->failNext(2, f);
  server->failNext(1, Fault::envelope(409, "conflict", "already there"));

  auto r = get("/api/v1/info");  // matches only the second fault
  expectEnvelope(r, 409, "conflict");
  for (int i = 0; i < 2; ++i) {
    r = get("/api/v1/topology");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->get_header_value("Retry-After"), "2");
  }
  EXPECT_EQ(get("/api/v1/topology")->status, 200);

  // Faults apply before the token check: they stand for whatever sits in
  // front of the Console.
  server->failNext(1, Fault{});
  // Sent without a token: a 401 here would mean that the token check ran first.
  EXPECT_EQ(get("/api/v1/info", "")->status, 503);
}

TEST_F(ServerTest, RecordsRequestsAsSent) {
  server->clearRequests();
  get("/api/v0/audit?limit=100");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v0/audit?limit=100");
  EXPECT_EQ(seen[0].authorization, "Bearer " + token);
}

TEST_F(ServerTest, DelayHoldsResponsesButNotStop) {
  server->setDelay(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/healthz")->status, 200);
  // Only the lower bound is checked, as the upper one depends on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  server->setDelay(std::chrono::hours(1));
  // The health request above is on record too. Without clearing it, the wait below would end at
  // once, before the new request had arrived.
  server->clearRequests();
  // The held request blocks its caller, so it needs a thread and a client of its own while the
  // test calls stop().
  std::thread waiter([&] {
    httplib::Client c("127.0.0.1", server->port());
    c.Get("/healthz");
  });
  // Stop once the request is held, not before it arrived.
  EXPECT_TRUE(testkit::waitUntil([&] { return !server->requests().empty(); }));
  t0 = std::chrono::steady_clock::now();
  server->stop();
  // The thread must be joined before it goes out of scope, or the program is terminated. This is
  // why the wait above uses EXPECT, which does not return early.
  waiter.join();
  // The held response had an hour to go, so staying under a minute shows that stop() did not sit
  // out the delay.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
}

TEST_F(ServerTest, NullListModeServesNullForEmptyLists) {
  // Apart from the name, the account is left at its defaults, so its lists are empty.
  Account empty;
  empty.Username = "nobody";
  start(std::move(empty), true);
  for (const char* p : {"/api/v1/exports", "/api/v1/gateways", "/api/v0/users", "/api/v0/grants"}) {
    auto r = get(p);
    ASSERT_TRUE(r) << p;
    // The whole body is the bare word, not an object holding a null.
    EXPECT_EQ(r->body, "null") << p;
  }
  json t = getJSON("/api/v1/topology");
  EXPECT_TRUE(t["daemons"].is_null());
  EXPECT_TRUE(t["routes"].is_null());
  // The client-side rule: null lists decode as empty.
  auto topo = decode<apiclient::Topology>("/api/v1/topology");
  EXPECT_TRUE(topo.Daemons.empty());
}

TEST(ServerOptions, RefusesToStartWithoutTokenOrOnABadAddress) {
  // An empty token is refused by the constructor, while the bad addresses below pass it and fail
  // in start().
  EXPECT_THROW(Server(Options{"", std::nullopt, "127.0.0.1:0", false}), errs::Failure);
  // No port, a port that is not a number, a port above 65535 and an address part above 255.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", "256.1.1.1:0"}) {
    Server s(Options{"t", std::nullopt, bad, false});
    EXPECT_THROW(s.start(), errs::Failure) << bad;
  }
  Server a(Options{"t", std::nullopt, "127.0.0.1:0", false});
  a.start();
  // Asks for the port that the first server still holds, so binding must fail and be reported.
  Server b(Options{"t", std::nullopt, "127.0.0.1:" + std::to_string(a.port()), false});
  EXPECT_THROW(b.start(), errs::Failure);
}

}  // namespace
}  // namespace devconsole
