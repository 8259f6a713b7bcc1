// Arguments as agents send them: whole numbers written with a fraction,
// numbers outside their domain, and the default protocol named the same way
// in every answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Arguments : ToolFixture {
  void SetUp() override {
    info();
    limits("alice");
    console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice-vm1"})"));
  }
};

TEST_F(Arguments, AWholeNumberWithAFractionIsAnInteger) {
  json out = ok("host_enroll", {{"host_name", "vm1"}, {"ttl_seconds", json::parse("600.0")}});
  EXPECT_EQ(out["daemon"], "alice/alice-vm1");
  auto posts = console.requests("POST", "/api/v1/tokens");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"daemon":"vm1","ttl_seconds":600})");
}

TEST_F(Arguments, NumbersNoIntegerHoldsAreThisToolsArgumentError) {
  EXPECT_EQ(fails("host_enroll", {{"host_name", "vm1"}, {"ttl_seconds", json::parse("1e19")}}),
            "host_enroll failed: invalid_argument\n"
            "ttl_seconds is out of range: 1e+19.\n"
            "fix: pass ttl_seconds as an integer that fits in 64 bits");
  EXPECT_EQ(fails("host_enroll", {{"host_name", "vm1"}, {"ttl_seconds", json::parse("10000000000000000000")}}),
            "host_enroll failed: invalid_argument\n"
            "ttl_seconds is out of range: 10000000000000000000.\n"
            "fix: pass ttl_seconds as an integer that fits in 64 bits");
  // A fraction never reaches the tool: the schema says integer.
  EXPECT_THAT(fails("host_enroll", {{"host_name", "vm1"}, {"ttl_seconds", 600.5}}),
              StartsWith("validating \"arguments\": "));
  EXPECT_EQ(fails("host_enroll", {{"host_name", "vm1"}, {"ttl_seconds", -60}}),
            "host_enroll failed: invalid_argument\n"
            "ttl_seconds -60 is negative.\n"
            "fix: leave ttl_seconds out for the Console's default, or pass a positive number of seconds such as 3600");
  EXPECT_TRUE(console.requests("POST", "/api/v1/tokens").empty());
}

// "." and ".." in a path segment would send the request somewhere else
// (DELETE /api/v1/files/ for a folder named ".."): refused as the tool's
// argument error, whatever the family, and never sent.
TEST_F(Arguments, NamesThatWouldChangeTheRequestPathAreRefused) {
  console.on("GET", "/api/v1/signals", testkit::json(200, R"({"signals":[],"total":0})"));
  struct Case {
    const char* tool;
    json args;
    const char* name;
  } cases[] = {
      {"files_folder_disable", {{"handle", ".."}, {"confirm", true}}, ".."},
      {"files_folder_disable", {{"handle", "."}, {"confirm", true}}, "."},
      {"signal_source_delete", {{"name", ".."}, {"confirm", true}}, ".."},
      {"signal_status", {{"signal", ".."}}, ".."},
      {"signal_delete", {{"signal", "."}, {"confirm", true}}, "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.tool, c.args),
              std::string(c.tool) + " failed: invalid_argument\ninvalid name \"" + c.name +
                  "\": a name cannot be empty, \".\" or \"..\"\nfix: pass the name exactly as the matching list tool "
                  "returns it; no name is empty, \".\" or \"..\"")
        << c.tool << " " << c.args.dump();
  }
  for (const auto& r : console.requests()) {
    EXPECT_TRUE(r.method == "GET" && r.target.rfind("/api/v1/signals?", 0) == 0) << r.method << " " << r.target;
  }
}

using Protocols = ToolFixture;

TEST_F(Protocols, AGatewayPortWithoutProtoIsTCPEverywhere) {
  topology(json::array(
      {host("alice/vm1", true, {{"apps", {app("web", "http", 80)}}}),
       host("alice/gw", true,
            {{"gateway_ports", {{{"port", 443}, {"proto", ""}, {"target", "alice/vm1/web"}, {"state", "active"}}}}})}));
  EXPECT_THAT(fails("host_remove", {{"daemon", "alice/vm1"}, {"confirm", false}}),
              HasSubstr("  gateway port 443/tcp on alice/gw -> alice/vm1/web\n"));
  json status = ok("service_status", {{"target", "alice/vm1/web"}});
  EXPECT_EQ(status["publications"]["gateways"][0]["proto"], "tcp");
}

TEST_F(Protocols, AConsoleAddressWithAPasswordFailsEveryCallWithoutShowingIt) {
  Options o;
  o.Client = Static(std::make_shared<const apiclient::Client>(
      apiclient::New("http://alice:s3cret@127.0.0.1:" + std::to_string(console.port()), "hvt_test")));
  auto s = New(std::move(o));
  json r = s->protocol().callTool(ctx::background(), "host_list", json::object());
  ASSERT_TRUE(r.value("isError", false));
  std::string text = r["content"][0]["text"];
  EXPECT_THAT(text, HasSubstr("must not carry a user name or password"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_EQ(console.count(), 0u);
}

}  // namespace
}  // namespace mcpserver::testing
