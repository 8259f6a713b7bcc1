// The prompts as a client gets them: the list (and what read-only mode
// keeps of it), the argument descriptions, rendering with fallbacks and
// closed lists, and the invalid-params answer to a bad value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "mcp/rpc.h"
#include "mcpserver/prompts.h"
#include "mcpserver/registry.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the order of the reply, so the comparisons below check the order of the prompts as well as
// which ones appear.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const json& p : list["prompts"]) out.push_back(p["name"]);
  return out;
}

// The prompts this build can offer: those whose tools are all served.
std::vector<std::string> served(const std::vector<std::string>& among) {
  // The result follows the order of promptDefs(), not that of the argument. A name the table lacks
  // is dropped without an error, which is why the first test also checks a count.
  std::vector<std::string> out;
  for (const promptDef& p : promptDefs()) {
    if (p.served() && std::find(among.begin(), among.end(), p.name) != among.end()) out.push_back(p.name);
  }
  return out;
}

struct Prompts : ToolFixture {
  // Calls the protocol object directly and lets an error propagate; refused() relies on that to
  // capture it.
  json get(const std::string& name, const json& args = json::object()) {
    return server().protocol().getPrompt(ctx::background(), name, args);
  }
  // Renders a prompt and returns its text, checking on the way that the result is a single message
  // in the user role.
  std::string text(const std::string& name, const json& args = json::object()) {
    json r = get(name, args);
    EXPECT_EQ(r["messages"].size(), 1u);
    EXPECT_EQ(r["messages"][0]["role"], "user");
    return r["messages"][0]["content"]["text"];
  }
  // The JSON-RPC error a prompts/get must fail with.
  std::pair<int, std::string> refused(const std::string& name, const json& args) {
    // An error that is not an RPCError fails the expectation and comes back as code 0 with an
    // empty message, so the caller's own checks fail too and no null pointer is followed.
    errs::Error err = errs::capture([&] { get(name, args); });
    const auto* rpc = errs::as<mcp::RPCError>(err);
    EXPECT_NE(rpc, nullptr) << err.message();
    return rpc ? std::make_pair(rpc->code(), rpc->message()) : std::make_pair(0, std::string());
  }
};

TEST_F(Prompts, ReadOnlyIsDecidedByTheToolsEachPromptDrives) {
  std::map<std::string, bool> ro;
  // Asks the definitions themselves, so the classification is checked for the watchdog prompt even
  // in a build that does not serve it.
  for (const promptDef& p : promptDefs()) ro[p.name] = p.readOnly();
  EXPECT_EQ(ro, (std::map<std::string, bool>{{"onboard_host", false},
                                              {"review_fleet", true},
                                              {"publish_app", false},
                                              {"remove_host", false},
                                              {"troubleshoot_watchdog", true}}));

  EXPECT_EQ(names(server().protocol().listPrompts()),
            served({"onboard_host", "review_fleet", "publish_app", "remove_host", "troubleshoot_watchdog"}));
  // Every prompt but the watchdog one drives tools this build serves.
  EXPECT_EQ(served({"onboard_host", "review_fleet", "publish_app", "remove_host"}).size(), 4u);

  // The flag has to be set before srv is dropped, so that the server() calls below do not reuse
  // the instance that listed the writing prompts.
  readOnly = true;
  srv.reset();
  EXPECT_EQ(names(server().protocol().listPrompts()), served({"review_fleet", "troubleshoot_watchdog"}));
  // A prompt that read-only mode leaves out is also unknown by name; a client cannot render it by
  // guessing that it exists.
  EXPECT_THAT(refused("publish_app", json::object()).second, HasSubstr("unknown prompt \"publish_app\""));
}

TEST_F(Prompts, ListedWithTitlesAndArgumentDescriptions) {
  json list = server().protocol().listPrompts()["prompts"];
  // Stops the test here on an empty list, because list[0] is read next.
  ASSERT_FALSE(list.empty());
  // The whole object is compared, so an added or missing key fails as well as a changed text. The
  // fallback of each argument is spelled out in its description.
  EXPECT_EQ(list[0], json::parse(R"({"name":"onboard_host","title":"Add a host",
      "description":"Enrolls a new machine and verifies it comes online.",
      "arguments":[
        {"name":"host","description":"Name for the new host, for example vm1. Optional; omitted becomes \"<host-name>\"."},
        {"name":"flavor","description":"Install flavor for the target machine. One of: systemd, systemd-gateway, all. Optional; omitted becomes \"systemd, or systemd-gateway for a host that publishes ports\"."}]})"));
  for (const json& p : list) {
    // Optional arguments carry no "required" key at all, not even one set to false.
    for (const json& a : p["arguments"]) EXPECT_FALSE(a.contains("required")) << p["name"];
  }
}

TEST_F(Prompts, RenderFillsArgumentsAndFallbacks) {
  // Neither host nor flavor is passed, so both fallbacks must show up in the text below.
  json r = get("onboard_host");
  EXPECT_EQ(r["description"], "Enrolls a new machine and verifies it comes online.");
  std::string t = text("onboard_host");
  EXPECT_THAT(t, StartsWith("Using the Halvane MCP tools, add a new host to my mesh: <host-name>.\n\n1. Confirm"));
  EXPECT_THAT(t, HasSubstr("\n2. Enroll the host with install flavor systemd, or systemd-gateway for a host that "
                           "publishes ports; the enroll tool"));
  EXPECT_THAT(t, HasSubstr("\n\nShow me every command before running it."));

  // Values are trimmed, so " web " renders as "web", and an argument the prompt does not declare
  // is ignored.
  t = text("publish_app", {{"app", " web "}, {"host", "alice/vm1"}, {"proto", "tcp"}, {"unknown", "x"}});
  EXPECT_THAT(t, StartsWith("Using the Halvane MCP tools, publish web from host alice/vm1 at a public address."));
  EXPECT_THAT(t, HasSubstr("Export it as an app with proto tcp and public access on."));
  EXPECT_THAT(text("review_fleet", {{"kind", " apps "}}), HasSubstr("(service kind: apps)"));
  // An empty value counts as omitted: kind falls back to "all" and is not checked against the
  // closed list.
  EXPECT_THAT(text("review_fleet", {{"kind", ""}}), HasSubstr("(service kind: all)"));
  EXPECT_THAT(text("remove_host", {{"host", "alice/db1"}}), HasSubstr("remove the host \"alice/db1\" from my mesh."));
}

TEST_F(Prompts, AValueOutsideTheListIsInvalidParams) {
  // "gateway" is part of the accepted "systemd-gateway", but a value must match a whole entry.
  auto [code, msg] = refused("onboard_host", {{"flavor", "gateway"}});
  EXPECT_EQ(code, mcp::InvalidParams);
  EXPECT_EQ(msg,
            "prompt onboard_host failed: invalid_argument\nflavor=\"gateway\" is not one of the accepted values\nfix: "
            "call prompts/get again with flavor set to one of: systemd, systemd-gateway, all");
  // The comparison is exact.
  EXPECT_EQ(refused("review_fleet", {{"kind", "Apps"}}).first, mcp::InvalidParams);
}

TEST_F(Prompts, AValueThatLooksLikeAPlaceholderIsNotLeftInTheText) {
  // The value goes into the text as given, and the check for leftover placeholders then finds it
  // in the rendered result. The excerpt is the 8 bytes of {{evil}} plus the 16 that follow it, up
  // to and including the newline, which makes 24.
  auto [code, msg] = refused("remove_host", {{"host", "{{evil}}"}});
  EXPECT_NE(code, mcp::InvalidParams);
  // At most 24 bytes of the text from the placeholder on, quoted.
  EXPECT_EQ(msg, "mcpserver: prompt \"remove_host\" has an unsubstituted placeholder at \"{{evil}}\\\" from my mesh.\\n\"");
}

TEST(PromptDefs, ANameTheToolTableLacksStopsTheProgram) {
  // With no tools listed there is nothing to classify by, so readOnly() ends the process.
  // EXPECT_DEATH runs the call in a child process, which lets the test go on to the next case.
  promptDef none;
  none.name = "empty";
  EXPECT_DEATH(none.readOnly(), "mcpserver: prompt \"empty\" names no tools, so it cannot be classified");
  promptDef typo;
  typo.name = "typo";
  // The first name is found in the tool table, so the message must name the second one.
  typo.tools = {"host_list", "host_lsit"};
  EXPECT_DEATH(typo.served(), "mcpserver: prompt \"typo\" names unknown tool \"host_lsit\"");
}

}  // namespace
}  // namespace mcpserver::testing
