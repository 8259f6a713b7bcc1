// A tool server wired to the Console emulator, sharing its clock: tools run
// end to end against an account whose time the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "apiclient/client.h"
#include "devconsole/server.h"
#include "mcp/server.h"
#include "mcpserver/server.h"

namespace mcpserver::testing {

using nlohmann::json;

struct EmulatorTools : ::testing::Test {
  static constexpr int64_t T0 = 1'800'000'000;

  std::unique_ptr<devconsole::Server> console;
  std::unique_ptr<Server> srv;

  // An account of user alice with an online host alice/db1 and an offline
  // alice/laptop, at T0; extra lets a test add to it.
  void start(const std::function<void(devconsole::Account&)>& extra = {}) {
    devconsole::Account a;
    a.Username = "alice";
    a.Clock = T0;
    devconsole::Host db, laptop;
    db.Name = "alice/db1";
    db.RemoteAddr = "203.0.113.9:4000";
    laptop.Name = "alice/laptop";
    a.Hosts = {db, laptop};
    if (extra) extra(a);
    serve(std::move(a));
  }
  // The tool server over an emulator serving a.
  void serve(devconsole::Account a) {
    console = std::make_unique<devconsole::Server>(devconsole::Options{"hvt_tools", std::move(a)});
    console->start();
    Options o;
    o.Client = Static(std::make_shared<const apiclient::Client>(apiclient::New(console->baseURL(), "hvt_tools")));
    o.Now = [this] { return TimePoint(std::chrono::seconds(console->account()->Clock)); };
    srv = New(std::move(o));
  }
  void SetUp() override { start(); }

  void at(int64_t t) { console->account()->Clock = t; }
  int64_t now() { return console->account()->Clock; }

  json call(const std::string& tool, const json& args = json::object()) {
    return srv->protocol().callTool(ctx::background(), tool, args);
  }
  json ok(const std::string& tool, const json& args = json::object()) {
    json r = call(tool, args);
    EXPECT_FALSE(r.value("isError", false)) << tool << ": " << r.dump(2);
    return r.value("structuredContent", json::object());
  }
  std::string fails(const std::string& tool, const json& args = json::object()) {
    json r = call(tool, args);
    EXPECT_TRUE(r.value("isError", false)) << tool << ": " << r.dump(2);
    return r["content"][0]["text"].get<std::string>();
  }
  // The body of the last request the Console saw to method and path.
  std::string lastBody(const std::string& method, const std::string& path) {
    auto seen = console->requests();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->method == method && it->target == path) return it->body;
    }
    ADD_FAILURE() << "no " << method << " " << path;
    return "";
  }
};

}  // namespace mcpserver::testing
