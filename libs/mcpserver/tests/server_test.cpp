#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "apiclient/errors.h"
#include "fixture.h"
#include "mcpserver/session.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> listed(const Server& s) {
  std::vector<std::string> out;
  json tools = s.protocol().listTools()["tools"];
  for (const json& t : tools) out.push_back(t["name"]);
  return out;
}

TEST(Registry, HoldsEveryToolOnceWithTheReadOnlySplit) {
  const auto& defs = toolDefs();
  ASSERT_EQ(defs.size(), 52u);
  std::set<std::string> names;
  std::vector<std::string> readOnly;
  for (const toolDef& d : defs) {
    names.insert(d.name);
    if (d.readOnly) readOnly.push_back(d.name);
    // A read-only row is exactly a row with the read-only hint.
    EXPECT_EQ(d.readOnly, d.readOnlyHint) << d.name;
    EXPECT_FALSE(d.readOnly && d.destructiveHint) << d.name;
  }
  EXPECT_EQ(names.size(), 52u);
  EXPECT_EQ(readOnly, (std::vector<std::string>{"host_list", "web_default_site_get", "service_list", "service_status",
                                                "domain_list", "watchdog_list", "watchdog_troubleshoot", "uptime_list",
                                                "uptime_status", "uptime_outages", "signal_list", "signal_status",
                                                "signal_source_list", "files_folder_list"}));
}

TEST_F(ToolFixture, ListsBuiltToolsInRegistryOrderWithHintsAndScopes) {
  json tools = server().protocol().listTools()["tools"];
  std::vector<std::string> names;
  for (const json& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"host_enroll", "host_list", "host_remove", "host_reverse_proxy_enable",
                                             "host_reverse_proxy_disable", "service_list", "service_status"}));
  json remove = tools[2];
  EXPECT_EQ(remove["title"], "Remove a machine from this account");
  EXPECT_EQ(remove["annotations"], json::parse(R"({"title":"Remove a machine from this account",
      "destructiveHint":true,"idempotentHint":true})"));
  EXPECT_EQ(tools[0]["annotations"]["openWorldHint"], true);
  EXPECT_EQ(tools[1]["annotations"]["readOnlyHint"], true);
  for (const json& t : tools) {
    std::string d = t["description"];
    EXPECT_THAT(d, ::testing::MatchesRegex(".*Requires an API token with the [a-z:, ]+ scope\\.$")) << t["name"];
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(t["outputSchema"]["properties"]["summary"]["type"], "string");
  }
  EXPECT_THAT(tools[1]["description"].get<std::string>(),
              HasSubstr("Requires an API token with the read, hosts:manage or services:manage scope."));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["flavor"]["enum"], json({"systemd", "systemd-gateway", "all"}));
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json({"host_name"}));
  EXPECT_EQ(tools[6]["inputSchema"]["properties"]["window"]["enum"], json({"hour", "day", "week"}));
}

TEST_F(ToolFixture, ReadOnlyModeRegistersOnlyReadToolsAndSaysSo) {
  readOnly = true;
  EXPECT_EQ(listed(server()), (std::vector<std::string>{"host_list", "service_list", "service_status"}));
  std::string text = instructions(true);
  EXPECT_THAT(text, ::testing::EndsWith(
                        "\n\nThis server is running in READ-ONLY mode: only the listed read tools exist. Nothing here "
                        "can enroll a host, publish a service or change a watchdog. If a task needs a change, tell the "
                        "user to restart the server without -read-only."));
  EXPECT_THAT(instructions(false), Not(HasSubstr("READ-ONLY")));
  EXPECT_GT(instructions(false).size(), 2500u);
}

TEST_F(ToolFixture, UnknownToolInReadOnlyModeIsAProtocolError) {
  readOnly = true;
  errs::Error e = errs::capture([&] { call("host_remove", {{"daemon", "alice/vm1"}, {"confirm", true}}); });
  EXPECT_TRUE(e);
}

TEST(New, NeedsAClientFunction) {
  errs::Error e = errs::capture([] { New(Options{}); });
  EXPECT_EQ(e.message(), "mcpserver.New: Options.Client is required (use mcpserver.Static(client))");
}

TEST(New, NoTokenFailsEveryCallAsUnauthorized) {
  Options o;
  o.Client = NoToken;
  auto srv = New(std::move(o));
  EXPECT_EQ(srv->protocol().listTools()["tools"].size(), 7u);
  json r = srv->protocol().callTool(ctx::background(), "host_list", json::object());
  EXPECT_TRUE(r["isError"]);
  std::string text = r["content"][0]["text"];
  EXPECT_THAT(text, ::testing::StartsWith("host_list failed: unauthorized\n"
                                          "no API token is configured for this MCP server: unauthorized\n"
                                          "fix: HALVANE_TOKEN is missing"));
  // The version check never ran: no client was ever obtained.
  EXPECT_FALSE(srv->waitVersionCheck(std::chrono::milliseconds(50)));
}

TEST(New, StaticWithoutClient) {
  Options o;
  o.Client = Static(nullptr);
  auto srv = New(std::move(o));
  json r = srv->protocol().callTool(ctx::background(), "service_list", json::object());
  EXPECT_EQ(r["content"][0]["text"], "service_list failed: error\nno Console client configured\n"
                                     "fix: report this message to the user; it is not a known Halvane failure mode.");
}

TEST_F(ToolFixture, InfoIsCachedPerCredentialForSixtySeconds) {
  info();
  limits();
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice-vm1"})"));
  ok("host_enroll", {{"host_name", "vm1"}});
  ok("host_enroll", {{"host_name", "vm1"}});
  nowSecs += 60;
  ok("host_enroll", {{"host_name", "vm1"}});
  EXPECT_EQ(console.requests("GET", "/api/v1/info").size(), 1u);
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 1u);
  nowSecs += 1;  // 61 s after the entry was made
  ok("host_enroll", {{"host_name", "vm1"}});
  EXPECT_EQ(console.requests("GET", "/api/v1/info").size(), 2u);
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 2u);
}

TEST_F(ToolFixture, FailedInfoIsNotCached) {
  console.on("GET", "/api/v1/info", testkit::envelope(403, "forbidden", "not today"));
  EXPECT_THAT(fails("host_enroll", {{"host_name", "vm1"}}), ::testing::StartsWith("host_enroll failed: forbidden"));
  info();
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice/vm1"})"));
  ok("host_enroll", {{"host_name", "vm1"}});
  EXPECT_EQ(console.requests("GET", "/api/v1/info").size(), 2u);
}

struct SessionTest : ToolFixture {
  std::unique_ptr<deps> d;
  json args = json::object();
  session open() {
    if (!d) d = std::make_unique<deps>(Static(client()), [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(nowSecs.load())); }, "dev", kvlog::Logger());
    return d->open(ctx::background(), CallRequest{"t", args});
  }
};

TEST_F(SessionTest, Qualify) {
  limits("alice");
  session s = open();
  EXPECT_EQ(s.qualify(ctx::background(), "", "bob/vm1"), "bob/vm1");
  EXPECT_EQ(console.count(), 0u);
  EXPECT_EQ(s.qualify(ctx::background(), " carol ", "vm1"), "carol/vm1");
  EXPECT_EQ(console.count(), 0u);
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "alice/vm1");
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm2"), "alice/vm2");
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 1u);
  EXPECT_EQ(console.requests("GET", "/api/v1/limits")[0].target, "/api/v1/limits");
}

TEST_F(SessionTest, QualifyWithAnEmptyUsernameKeepsTheBareName) {
  limits("");
  session s = open();
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "vm1");
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "vm1");
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 1u);  // an empty name is cached too
}

TEST_F(SessionTest, KeysHashTheCredentialAndSweepExpiredEntries) {
  session s = open();
  EXPECT_EQ(s.key(), sessionKey(console.url(), "hvt_test"));
  EXPECT_EQ(s.key().size(), 64u);
  EXPECT_THAT(s.key(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(sessionKey("http://a", "t"), sessionKey("http://a", "u"));
  EXPECT_EQ(s.key().find("hvt_test"), std::string::npos);

  using TP = std::chrono::system_clock::time_point;
  std::lock_guard<std::mutex> l(d->mu);
  d->entryLocked("a", TP(std::chrono::seconds(100))).infoOK = true;
  EXPECT_TRUE(d->entryLocked("a", TP(std::chrono::seconds(160))).infoOK);
  d->entryLocked("b", TP(std::chrono::seconds(150)));
  EXPECT_FALSE(d->entryLocked("a", TP(std::chrono::seconds(161))).infoOK);  // stale: replaced
  d->entryLocked("c", TP(std::chrono::seconds(211)));  // sweeps b (61 s old)
  EXPECT_EQ(d->memos->count("b"), 0u);
  EXPECT_EQ(d->memos->size(), 2u);
}

TEST_F(ToolFixture, ConcurrentCallsShareTheCache) {
  info();
  limits();
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice-vm1"})"));
  ok("host_enroll", {{"host_name", "vm1"}});  // warm the entry
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; i++) {
    ts.emplace_back([&] {
      json r = server().protocol().callTool(ctx::background(), "host_enroll", {{"host_name", "vm1"}});
      if (!r.value("isError", false)) good++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good, 8);
  EXPECT_EQ(console.requests("GET", "/api/v1/info").size(), 1u);
}

struct SkewCase {
  const char* cli;
  testkit::Reply info;
  const char* wantMessage;  // "" for no warning
  const char* wantConsole;
};

TEST_F(ToolFixture, VersionSkewIsLoggedOnce) {
  auto infoReply = [](const char* v) {
    return testkit::json(200, json{{"version", v}, {"control_port", 7443}, {"domain", "d"}, {"ca_fingerprint", "f"},
                                   {"daemon_image", ""}, {"update_target", ""}, {"push_host", ""},
                                   {"edge_cname", ""}, {"edge_ips", json::array()}}
                                  .dump());
  };
  std::vector<SkewCase> cases = {
      {"0.14.7", infoReply("0.15.0"), "this halvanectl is OLDER than the Console it talks to", "0.15.0"},
      {"0.15.1", infoReply("v0.15.0-rc.2"), "this halvanectl is NEWER than the Console it talks to", "0.15.0-rc.2"},
      {"v0.14.7-rc1", infoReply("0.14.7"), "", ""},
      {"dev", infoReply("0.15.0"), "", ""},
      {"0.14.7", infoReply("unknown"), "", ""},
      {"0.14.7", testkit::text(404, "404 page not found"),
       "this Console does not implement the Halvane automation API (/api/v1)", "unknown"},
  };
  for (const SkewCase& c : cases) {
    SCOPED_TRACE(c.cli);
    testkit::Server con;
    con.on("GET", "/api/v1/info", c.info);
    con.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[]})"));
    std::ostringstream out;
    Options o;
    o.Client = Static(std::make_shared<const apiclient::Client>(apiclient::New(con.url(), "t")));
    o.Version = c.cli;
    o.Log = kvlog::Logger(out, kvlog::Level::Warn);
    auto srv = New(std::move(o));
    for (int i = 0; i < 3; i++) srv->protocol().callTool(ctx::background(), "host_list", json::object());
    ASSERT_TRUE(srv->waitVersionCheck(std::chrono::seconds(10)));
    std::string log = out.str();
    if (!*c.wantMessage) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr(c.wantMessage));
    EXPECT_THAT(log, HasSubstr(std::string("console=") + c.wantConsole));
    EXPECT_THAT(log, HasSubstr("console_url=" + con.url()));
    EXPECT_THAT(log, HasSubstr("level=WARN"));
  }
}

}  // namespace
}  // namespace mcpserver::testing
