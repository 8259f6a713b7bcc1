// A tool server wired to a scripted Console, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "apiclient/client.h"
#include "mcp/server.h"
#include "mcpserver/server.h"
#include "testkit/server.h"

namespace mcpserver::testing {

using nlohmann::json;

// 2026-12-15T02:00:00Z, the generated_at of the topology fixtures.
inline constexpr int64_t kNow = 1797300000;

// A test scripts console first, then calls tools through call, ok or fails, which all go through
// server(). The tool server is built once, on the first of those calls, so version and readOnly
// must be set before it; a later change has no effect. nowSecs is different: it is read again on
// each clock call, so a test can move time between tool calls.
struct ToolFixture : ::testing::Test {
  testkit::Server console;
  std::atomic<int64_t> nowSecs{kNow};
  std::ostringstream logText;
  std::string version = "dev";
  bool readOnly = false;
  // Declared last so it is destroyed first: its clock callback reads nowSecs through this fixture
  // and its logger was given logText.
  std::unique_ptr<Server> srv;

  std::shared_ptr<const apiclient::Client> client() const {
    // Dropping the wait between retries keeps a test of a failing Console from sitting through the
    // pauses.
    return std::make_shared<const apiclient::Client>(apiclient::New(console.url(), "hvt_test", apiclient::WithTimeout(std::chrono::seconds(30)),
                                                                    apiclient::WithoutRetryWait()));
  }

  Server& server() {
    if (!srv) {
      Options o;
      o.Client = Static(client());
      o.Version = version;
      o.ReadOnly = readOnly;
      o.Log = kvlog::Logger(logText, kvlog::Level::Warn);
      o.Now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(nowSecs.load())); };
      srv = New(std::move(o));
    }
    return *srv;
  }

  json call(const std::string& tool, const json& args = json::object()) {
    return server().protocol().callTool(ctx::background(), tool, args);
  }

  // The structured result of a call that must succeed.
  json ok(const std::string& tool, const json& args = json::object()) {
    json r = call(tool, args);
    // An EXPECT because ASSERT cannot be used in a function that returns a value. A failed call is
    // recorded and the test goes on with whatever structured content there is, or an empty object.
    EXPECT_FALSE(r.value("isError", false)) << r.dump(2);
    return r.value("structuredContent", json::object());
  }

  // The error text of a call that must fail as a tool error.
  std::string fails(const std::string& tool, const json& args = json::object()) {
    json r = call(tool, args);
    EXPECT_TRUE(r.value("isError", false)) << r.dump(2);
    EXPECT_FALSE(r.contains("structuredContent"));
    // A result with no text content makes get throw, which ends the test instead of handing back
    // an empty string.
    return r["content"][0]["text"].get<std::string>();
  }

  // The version here is the one the Console reports and hides the member of that name, which is
  // the tool server's own.
  void info(const std::string& version = "1.4.0", const std::string& port = "7443") {
    console.on("GET", "/api/v1/info",
               testkit::json(200, json{{"version", version},
                                       {"control_port", port},
                                       {"domain", "halvane.test"},
                                       {"ca_fingerprint", "sha256:AbC+/9="},
                                       {"daemon_image", ""},
                                       {"update_target", ""},
                                       {"push_host", ""},
                                       {"edge_cname", ""},
                                       {"edge_ips", json::array()}}
                                      .dump()));
  }
  // The username is the identity behind the token, which a tool can use to complete a bare host
  // name.
  void limits(const std::string& user = "alice") {
    console.on("GET", "/api/v1/limits",
               testkit::json(200, json{{"username", user}, {"quotas", json::object()}, {"used", json::object()}}.dump()));
  }
  // Kept apart from topology() so that a test can hold or alter the reply without registering it.
  static testkit::Reply topologyReply(const json& daemons) {
    return testkit::json(200, json{{"version", "1.4.0"},
                                   {"domain", "halvane.test"},
                                   {"generated_at", "2026-12-15T02:00:00Z"},
                                   {"daemons", daemons},
                                   {"routes", json::array()}}
                                  .dump());
  }
  void topology(const json& daemons) { console.on("GET", "/api/v1/topology", topologyReply(daemons)); }
  void exports(const json& list) { console.on("GET", "/api/v1/exports", testkit::json(200, list.dump())); }
};

// A topology host record with the keys the Console always sends.
inline json host(const std::string& name, bool online, json extra = json::object()) {
  // The times sit just before kNow: connected an hour earlier and, when online, last seen one
  // minute earlier. An offline host has an empty address and the year 1 zero time, not missing
  // keys.
  json h = {{"name", name},
            {"remote_addr", online ? "203.0.113.7:51000" : ""},
            {"connected_at", "2026-12-15T01:00:00Z"},
            {"last_seen", online ? "2026-12-15T01:59:00Z" : "0001-01-01T00:00:00Z"},
            {"apps", json::array()},
            {"proxy_ports", json::array()},
            {"auto_update", false}};
  // extra replaces whole top-level values and does not merge them, so passing apps swaps the
  // entire array.
  h.update(extra);
  return h;
}

inline json app(const std::string& name, const std::string& proto, int port, json extra = json::object()) {
  json a = {{"name", name}, {"protocol", proto}, {"local_host", "127.0.0.1"}, {"local_port", port}};
  // As in host, a key in extra wins over the default, so a test can also override local_host.
  a.update(extra);
  return a;
}

}  // namespace mcpserver::testing
