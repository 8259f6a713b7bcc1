/*
 * Tests the MCP server from two sides: its tool registry is compared with a hand-written table,
 * and a running server is driven through its protocol interface against a scripted Console. A test
 * scripts the Console's replies, sets the fixture's clock or read-only flag, calls tools, and then
 * looks at the results, the log or the requests the Console received. The fixture's server is kept
 * between calls, so a mode has to be set before the first call, or the server dropped and made
 * again. The session tests skip the protocol and work on the cache shared by sessions. The last
 * test gathers the texts the server can send and checks the tool names in them against the
 * registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "apiclient/errors.h"
#include "fixture.h"
#include "mcpserver/errors.h"
#include "mcpserver/outcome.h"
#include "mcpserver/registry.h"
#include "mcpserver/session.h"
#include "texts.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Goes through the protocol listing and not the registry, so the result is what a client would see
// in the current mode, in the order it is sent.
std::vector<std::string> listed(const Server& s) {
  std::vector<std::string> out;
  json tools = s.protocol().listTools()["tools"];
  for (const json& t : tools) out.push_back(t["name"]);
  return out;
}

// The tool table: every tool the server offers, in its order, with the
// title, the annotations and the scope sentence that ends its description.
struct tableRow {
  // Must be unique: rowFor stops at the first match, so a second row with the same name would
  // never be found.
  const char* name;
  const char* title;
  // Compared as a whole value, so a hint too many fails just as a missing one does.
  hint hints;
  // nullptr means that the tool's spec must carry no scope at all; signal_delete is the one row
  // that uses it.
  const char* scope;
};
// The order of the rows is part of the contract, because tests compare positions with the
// registry. A new tool needs a row at its registry position and a new count in the test of the
// table's size; a reading tool also needs its name in the read-only list.
const std::vector<tableRow> kTable = {
    {"host_enroll", "Enroll a new machine", hint::openWorld, "hosts:manage"},
    {"host_list", "List the machines in this account", hint::readOnly, "read, hosts:manage or services:manage"},
    {"host_remove", "Remove a machine from this account", hint::destructive | hint::idempotent, "hosts:manage"},
    {"host_reverse_proxy_enable", "Turn a host's HTTP Reverse Proxy on", hint::idempotent, "hosts:manage"},
    {"host_reverse_proxy_disable", "Turn a host's HTTP Reverse Proxy off", hint::idempotent, "hosts:manage"},
    {"web_default_site_get", "Read the web servers' default site", hint::readOnly, "read or hosts:manage"},
    {"web_default_site_set", "Set the web servers' default site", hint::idempotent, "hosts:manage"},
    {"service_list", "List published services and export candidates", hint::readOnly, "read or services:manage"},
    {"service_status", "Diagnose one app or host", hint::readOnly, "read or services:manage"},
    {"service_export_add", "Publish a container port as an app", hint::idempotent, "services:manage"},
    {"service_export_remove", "Unpublish an app", hint::destructive | hint::idempotent, "services:manage"},
    {"service_reverse_proxy_add", "Add an HTTP Reverse Proxy host on a gateway", hint::idempotent, "services:manage"},
    {"service_gateway_add", "Publish an app on your own host's port", hint::idempotent, "services:manage"},
    {"service_gateway_remove", "Unpublish a gateway port", hint::destructive | hint::idempotent, "services:manage"},
    {"service_proxy_port_add", "Open a private local port to another host's app", hint::idempotent, "services:manage"},
    {"service_proxy_port_remove", "Close a private local port", hint::destructive | hint::idempotent, "services:manage"},
    {"service_viewer_add", "Let an account open a protected app", hint::idempotent, "services:manage"},
    {"service_viewer_remove", "Revoke an account's access to a protected app", hint::destructive | hint::idempotent, "services:manage"},
    {"domain_list", "List custom domains", hint::readOnly, "read or services:manage"},
    {"domain_add", "Add a custom domain the user owns", hint::idempotent, "services:manage"},
    {"domain_verify", "Verify a custom domain's DNS", hint::idempotent, "services:manage"},
    {"domain_bind", "Publish a hostname on a domain the user owns", hint::idempotent, "services:manage"},
    {"domain_front", "Change which front serves a domain", hint::idempotent, "services:manage"},
    {"domain_unbind", "Stop one hostname serving", hint::destructive | hint::idempotent, "services:manage"},
    {"domain_remove", "Remove a custom domain", hint::destructive | hint::idempotent, "services:manage"},
    {"watchdog_create", "Create a dead-man's-switch for a scheduled job", hint::none, "watchdogs:manage"},
    {"watchdog_list", "List watchdogs", hint::readOnly, "read or watchdogs:manage"},
    {"watchdog_update", "Change a watchdog's schedule", hint::idempotent, "watchdogs:manage"},
    {"watchdog_pause", "Pause a watchdog's alerts", hint::idempotent, "watchdogs:manage"},
    {"watchdog_resume", "Resume a paused watchdog", hint::idempotent, "watchdogs:manage"},
    {"watchdog_delete", "Delete a watchdog", hint::destructive | hint::idempotent, "watchdogs:manage"},
    {"watchdog_troubleshoot", "Diagnose a watchdog", hint::readOnly, "read or watchdogs:manage"},
    {"uptime_create", "Create an uptime monitor", hint::none, "uptime:manage"},
    {"uptime_list", "List uptime monitors", hint::readOnly, "read or uptime:manage"},
    {"uptime_update", "Change an uptime monitor", hint::idempotent, "uptime:manage"},
    {"uptime_pause", "Pause an uptime monitor", hint::idempotent, "uptime:manage"},
    {"uptime_resume", "Resume an uptime monitor", hint::idempotent, "uptime:manage"},
    {"uptime_delete", "Delete an uptime monitor", hint::destructive | hint::idempotent, "uptime:manage"},
    {"uptime_status", "Diagnose an uptime monitor", hint::readOnly, "read or uptime:manage"},
    {"uptime_outages", "List an uptime monitor's outages", hint::readOnly, "read or uptime:manage"},
    {"signal_send", "Report one occurrence of a condition", hint::none, "signals"},
    {"signal_list", "List signals", hint::readOnly, "read or signals"},
    {"signal_status", "Show one signal in full", hint::readOnly, "read or signals"},
    {"signal_resolve", "Close a signal", hint::idempotent, "signals"},
    {"signal_update", "Retune a signal", hint::idempotent, "signals"},
    {"signal_delete", "Delete a signal", hint::destructive | hint::idempotent, nullptr},
    {"signal_source_create", "Mint a reporting URL for signals", hint::none, "signals:sources"},
    {"signal_source_list", "List signal reporting URLs", hint::readOnly, "signals:sources"},
    {"signal_source_delete", "Revoke a signal reporting URL", hint::destructive | hint::idempotent, "signals:sources"},
    {"files_folder_list", "List shared folders", hint::readOnly, "read or files:manage"},
    {"files_folder_enable", "Share a folder", hint::none, "files:manage"},
    {"files_folder_disable", "Stop sharing a folder", hint::destructive | hint::idempotent, "files:manage"},
};

// Compares by content and returns a pointer into kTable, which stays valid because the table is
// const. Callers may subtract kTable.data() from it to get the row number. An unknown name gives
// nullptr.
const tableRow* rowFor(std::string_view name) {
  for (const tableRow& r : kTable) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// Takes the registry as the starting point, so it proves that what is registered is right, not
// that every row is registered; the next test does that.
TEST(Registry, EveryToolMatchesItsTableRowInTableOrder) {
  size_t last = 0;
  std::set<std::string> seen;
  for (const toolSpec* t : toolRegistry()) {
    const tableRow* r = rowFor(t->name);
    // Has to be an ASSERT, since the row is dereferenced below.
    ASSERT_NE(r, nullptr) << t->name << " is not in the tool table";
    EXPECT_TRUE(seen.insert(t->name).second) << t->name << " registered twice";
    // The distance from the start of the table is the row number: host_remove is the third row, so
    // it gives 2.
    size_t at = static_cast<size_t>(r - kTable.data());
    // Positions may skip rows but not go back. A repeated tool would pass here with an equal
    // position, which is why the set above looks for duplicates.
    EXPECT_GE(at, last) << t->name << " is out of table order";
    last = at;
    EXPECT_STREQ(t->title, r->title) << t->name;
    EXPECT_EQ(t->hints, r->hints) << t->name;
    // The two cases are kept apart so that a tool without a scope has to say so with a null
    // pointer; an empty string would fail.
    if (r->scope) {
      ASSERT_NE(t->scope, nullptr) << t->name;
      EXPECT_STREQ(t->scope, r->scope) << t->name;
    } else {
      EXPECT_EQ(t->scope, nullptr) << t->name;
    }
    // A tool that changes nothing cannot destroy anything, so the two hints exclude each other.
    EXPECT_FALSE(t->readOnly() && has(t->hints, hint::destructive)) << t->name;
  }
  // The table's read-only rows are exactly the fourteen reading tools.
  std::vector<std::string> readOnly;
  for (const tableRow& r : kTable) {
    if (has(r.hints, hint::readOnly)) readOnly.push_back(r.name);
  }
  // The names are spelled out a second time and in table order, so giving a row the read-only hint
  // by mistake fails here even if the registry has the same mistake.
  EXPECT_EQ(readOnly, (std::vector<std::string>{"host_list", "web_default_site_get", "service_list", "service_status",
                                                "domain_list", "watchdog_list", "watchdog_troubleshoot", "uptime_list",
                                                "uptime_status", "uptime_outages", "signal_list", "signal_status",
                                                "signal_source_list", "files_folder_list"}));
}

// Every row of the table is built: the registry is the table itself, row
// for row, and nothing is left pending.
TEST(Registry, HoldsExactlyTheFiftyTwoToolsOfTheTableInOrder) {
  // The literal count catches a tool that was dropped from the table and the registry together,
  // which the comparison below could not notice.
  ASSERT_EQ(kTable.size(), 52u);
  EXPECT_TRUE(pendingTools().empty());
  // The hints are turned into plain numbers so that a failed comparison prints readable pairs.
  std::vector<std::pair<std::string, unsigned>> built, table;
  for (const toolSpec* t : toolRegistry()) built.emplace_back(t->name, static_cast<unsigned>(t->hints));
  for (const tableRow& r : kTable) table.emplace_back(r.name, static_cast<unsigned>(r.hints));
  // One vector comparison covers length, order, names and hints. It is stricter than the position
  // check in the test before, which allows gaps.
  EXPECT_EQ(built, table);
}

// The rows not built yet are listed apart (prompts are classified from
// them); together with the built ones they are the whole table.
TEST(Registry, EveryTableRowIsBuiltOrPending) {
  std::vector<std::string> rows;
  for (const pendingTool& p : pendingTools()) {
    const tableRow* r = rowFor(p.name);
    ASSERT_NE(r, nullptr) << p.name << " is not in the tool table";
    EXPECT_EQ(p.hints, r->hints) << p.name;
    // A name may not be in both lists: the pending row has to go once the tool is registered.
    EXPECT_EQ(findTool(p.name), nullptr) << p.name << " is built: delete its row from src/pending_tools.cpp";
    rows.push_back(p.name);
  }
  for (const toolSpec* t : toolRegistry()) rows.push_back(t->name);
  // Both sides are sorted because pending and built rows are joined without regard to table order.
  // Duplicates survive the sort, so a tool counted twice still makes the vectors differ.
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> table;
  for (const tableRow& r : kTable) table.push_back(r.name);
  std::sort(table.begin(), table.end());
  EXPECT_EQ(rows, table);
}

TEST_F(ToolFixture, ListsEveryRegisteredToolWithItsHintsAndScope) {
  json tools = server().protocol().listTools()["tools"];
  // Equal sizes are required before the loop, which uses one index for both the listing and the
  // registry.
  ASSERT_EQ(tools.size(), toolRegistry().size());
  for (size_t i = 0; i < tools.size(); ++i) {
    const json& t = tools[i];
    const toolSpec& spec = *toolRegistry()[i];
    EXPECT_EQ(t["name"], spec.name);
    EXPECT_EQ(t["title"], spec.title);
    // The expected object holds only the hints that are set. As the whole object is compared, a
    // listing that sent an unset hint as false would fail too.
    json want = {{"title", spec.title}};
    if (has(spec.hints, hint::readOnly)) want["readOnlyHint"] = true;
    if (has(spec.hints, hint::destructive)) want["destructiveHint"] = true;
    if (has(spec.hints, hint::idempotent)) want["idempotentHint"] = true;
    if (has(spec.hints, hint::openWorld)) want["openWorldHint"] = true;
    EXPECT_EQ(t["annotations"], want) << spec.name;
    std::string d = t["description"];
    // For host_enroll the description has to end in "Requires an API token with the hosts:manage
    // scope." A tool with no scope gets no check of its description.
    if (spec.scope) {
      EXPECT_THAT(d, ::testing::EndsWith(std::string(" Requires an API token with the ") + spec.scope + " scope."))
          << spec.name;
    }
    // Every input schema has to be closed, so that a misspelt argument does not match it.
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false) << spec.name;
    EXPECT_EQ(t["outputSchema"]["properties"]["summary"]["type"], "string") << spec.name;
  }
}

TEST_F(ToolFixture, SchemasCarryTheirClosedVocabularies) {
  // Returns a copy, or a null value for an unknown name. Subscripting that null temporary yields
  // null again, so a missing tool shows up as a failed comparison and does not end the run.
  auto byName = [](const json& tools, std::string_view name) {
    for (const json& t : tools) {
      if (t["name"] == name) return t;
    }
    return json();
  };
  json tools = server().protocol().listTools()["tools"];
  EXPECT_EQ(byName(tools, "host_enroll")["inputSchema"]["properties"]["flavor"]["enum"],
            json({"systemd", "systemd-gateway", "all"}));
  EXPECT_EQ(byName(tools, "host_enroll")["inputSchema"]["required"], json({"host_name"}));
  EXPECT_EQ(byName(tools, "service_status")["inputSchema"]["properties"]["window"]["enum"], json({"hour", "day", "week"}));
  // The expected values come from shared named lists, so tools that take the same kind of argument
  // must offer the same choices: appAuthModes is checked on two tools and rawProtos on three.
  struct {
    const char *tool, *prop;
    json values;
  } enums[] = {
      {"service_list", "kind", serviceKinds},
      {"service_export_add", "proto", appProtos},
      {"service_export_add", "auth", appAuthModes},
      {"service_reverse_proxy_add", "auth", appAuthModes},
      {"service_gateway_add", "proto", rawProtos},
      {"service_gateway_remove", "proto", rawProtos},
      {"service_proxy_port_add", "proto", rawProtos},
      {"web_default_site_set", "mode", webDefaultModes},
  };
  for (const auto& e : enums) {
    EXPECT_EQ(byName(tools, e.tool)["inputSchema"]["properties"][e.prop]["enum"], e.values) << e.tool << " " << e.prop;
  }
}

TEST_F(ToolFixture, ReadOnlyModeRegistersOnlyReadToolsAndSaysSo) {
  // Set before the first call of server(), because the mode is fixed when the server is made.
  readOnly = true;
  // Filtering the registry keeps its order, so the comparison also proves that leaving tools out
  // does not reorder the rest.
  std::vector<std::string> want;
  for (const toolSpec* t : toolRegistry()) {
    if (t->readOnly()) want.push_back(t->name);
  }
  EXPECT_EQ(listed(server()), want);
  std::string text = instructions(true);
  // The notice must be the very end of the text, blank line included; text appended after it would
  // fail.
  EXPECT_THAT(text, ::testing::EndsWith(
                        "\n\nThis server is running in READ-ONLY mode: only the listed read tools exist. Nothing here "
                        "can enroll a host, publish a service or change a watchdog. If a task needs a change, tell the "
                        "user to restart the server without -read-only."));
  EXPECT_THAT(instructions(false), Not(HasSubstr("READ-ONLY")));
  // An empty text would also pass the check above, so a minimum length shows that real
  // instructions came back.
  EXPECT_GT(instructions(false).size(), 2500u);
}

// A ping URL marks a job healthy and a report URL files signals: in
// read-only mode no tool hands one out, nor a snippet made from one, and
// each says where to see them instead. Outside it they are there.
TEST_F(ToolFixture, ReadOnlyModeWithholdsCapabilityURLs) {
  info();
  limits("alice");
  console.on("GET", "/api/v1/watchdogs",
             testkit::json(200, json::array({{{"id", 3},
                                              {"name", "backup"},
                                              {"period", 86400},
                                              {"grace", 3600},
                                              {"display_status", "down"},
                                              {"status", "down"},
                                              {"ping_url", "/w/ping-s3cr3t"}}})
                                    .dump()));
  // An outage that began 600 seconds before the fixture's time and is still going on gives the
  // troubleshooting call a cause to explain, and so a command to suggest.
  console.on("GET", "/api/v1/watchdogs/3/history",
             testkit::json(200, json{{"range", "day"},
                                     {"buckets", json::array()},
                                     {"outages", json::array({{{"start", kNow - 600}, {"duration", 600},
                                                               {"cause", "down_silent"}, {"ongoing", true}}})}}
                                    .dump()));
  console.on("GET", "/api/v1/signals/sources",
             testkit::json(200, json::array({{{"name", "w4"}, {"report_url", "/ingest/signals/rep-s3cr3t"},
                                              {"created_at", kNow - 60}}})
                                    .dump()));
  // The same three calls run in both modes. The order of the results matters: the checks below use
  // 0 for the watchdog list, 1 for the diagnosis and 2 for the signal sources.
  auto run = [&] {
    return std::vector<json>{ok("watchdog_list"), ok("watchdog_troubleshoot", {{"watchdog", "backup"}}),
                             ok("signal_source_list")};
  };
  // Both scripted URLs contain this marker. Seeing it in each result first gives its absence in
  // the second run a meaning.
  for (const json& out : run()) EXPECT_THAT(out.dump(), HasSubstr("s3cr3t"));  // the default is unchanged

  // The server made by the first run has the old mode, so it is dropped before the flag changes;
  // the next call then makes a new one.
  srv.reset();
  readOnly = true;
  std::vector<json> outs = run();
  // Searches the whole result and not just the URL fields, so a copy in a snippet, a cause or a
  // warning is found as well.
  for (const json& out : outs) EXPECT_THAT(out.dump(), Not(HasSubstr("s3cr3t"))) << out.dump(2);
  const std::string hiddenPing =
      "hidden in read-only mode: this URL is a credential, and anyone holding it can mark the job healthy. See it in "
      "the Console web UI, or restart this MCP server without -read-only.";
  EXPECT_EQ(outs[0]["watchdogs"][0]["ping_url"], hiddenPing);
  EXPECT_EQ(outs[1]["watchdog"]["ping_url"], hiddenPing);
  // The advice is still given, but with a placeholder where the real URL would stand.
  EXPECT_THAT(outs[1]["likely_causes"].dump(), HasSubstr("curl -fsS PING_URL"));
  EXPECT_FALSE(outs[1].contains("warnings"));
  const json& src = outs[2]["sources"][0];
  EXPECT_EQ(src["report_url"],
            "hidden in read-only mode: this URL is a credential, and anyone holding it can file signals. See it in the "
            "Console web UI, or restart this MCP server without -read-only.");
  EXPECT_EQ(src["curl_snippet"], "");
  EXPECT_THAT(outs[2]["next_steps"].dump(), HasSubstr("withheld in read-only mode"));
  // Subscripting a missing key gives null here, so this holds both when there are no warnings and
  // when there are others.
  EXPECT_THAT(outs[2]["warnings"].dump(), Not(HasSubstr("live reporting URL")));
}

TEST_F(ToolFixture, UnknownToolInReadOnlyModeIsAProtocolError) {
  readOnly = true;
  // The tool exists in the registry but is not listed in this mode. The call therefore has to
  // throw, unlike a tool that runs and fails, which returns a result marked isError.
  errs::Error e = errs::capture([&] { call("host_remove", {{"daemon", "alice/vm1"}, {"confirm", true}}); });
  EXPECT_TRUE(e);
}

TEST(New, NeedsAClientFunction) {
  errs::Error e = errs::capture([] { New(Options{}); });
  // The check belongs to construction: without a client function New throws and no server comes
  // into being.
  EXPECT_EQ(e.message(), "mcpserver.New: Options.Client is required (use mcpserver.Static(client))");
}

TEST(New, NoTokenFailsEveryCallAsUnauthorized) {
  Options o;
  o.Client = NoToken;
  auto srv = New(std::move(o));
  // Listing needs no credential, so an agent can still see the tools and learn from the first call
  // what is missing.
  EXPECT_EQ(srv->protocol().listTools()["tools"].size(), toolRegistry().size());
  json r = srv->protocol().callTool(ctx::background(), "host_list", json::object());
  EXPECT_TRUE(r["isError"]);
  std::string text = r["content"][0]["text"];
  // A failure text has a fixed shape: tool and error class on the first line, the detail on the
  // second, the remedy on the third. Only the start is compared because the remedy goes on.
  EXPECT_THAT(text, ::testing::StartsWith("host_list failed: unauthorized\n"
                                          "no API token is configured for this MCP server: unauthorized\n"
                                          "fix: HALVANE_TOKEN is missing"));
  // The version check never ran: no client was ever obtained.
  EXPECT_FALSE(srv->waitVersionCheck(std::chrono::milliseconds(50)));
}

TEST(New, StaticWithoutClient) {
  Options o;
  // A null client is accepted at construction and reported by the call, under the general class
  // "error" and not "unauthorized" as with NoToken.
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
  // The entry is now exactly 60 seconds old and must still be used: the limit is inclusive. Three
  // calls have then cost one request for each of the two replies.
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
  // The first enrolment fails at the info request, so its result carries the Console's error
  // class.
  console.on("GET", "/api/v1/info", testkit::envelope(403, "forbidden", "not today"));
  EXPECT_THAT(fails("host_enroll", {{"host_name", "vm1"}}), ::testing::StartsWith("host_enroll failed: forbidden"));
  // Replaces the refusal with a good reply. The clock has not moved, so a second info request can
  // only mean that the failure was not kept.
  info();
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice/vm1"})"));
  ok("host_enroll", {{"host_name", "vm1"}});
  EXPECT_EQ(console.requests("GET", "/api/v1/info").size(), 2u);
}

// Opens sessions directly on the shared dependencies, so that name qualifying and the cache can be
// tested without a tool or a protocol call in between.
struct SessionTest : ToolFixture {
  std::unique_ptr<deps> d;
  json args = json::object();
  session open() {
    // Made once and kept, so sessions opened later in a test share one cache. The clock function
    // reads nowSecs at each call and so follows a test that moves the time.
    if (!d) d = std::make_unique<deps>(Static(client()), [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(nowSecs.load())); }, "dev", kvlog::Logger());
    return d->open(ctx::background(), CallRequest{"t", args});
  }
};

TEST_F(SessionTest, Qualify) {
  limits("alice");
  session s = open();
  // A name that already has an owner is returned as it is, and an owner given by the caller is
  // trimmed and put in front. Neither case may ask the Console, as the two zero counts show.
  EXPECT_EQ(s.qualify(ctx::background(), "", "bob/vm1"), "bob/vm1");
  EXPECT_EQ(console.count(), 0u);
  EXPECT_EQ(s.qualify(ctx::background(), " carol ", "vm1"), "carol/vm1");
  EXPECT_EQ(console.count(), 0u);
  // Only a bare name without an owner needs the account's username, which comes from the limits
  // reply. The second lookup uses the cached one, hence a single request for both.
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "alice/vm1");
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm2"), "alice/vm2");
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 1u);
  EXPECT_EQ(console.requests("GET", "/api/v1/limits")[0].target, "/api/v1/limits");
}

TEST_F(SessionTest, QualifyWithAnEmptyUsernameKeepsTheBareName) {
  limits("");
  session s = open();
  // Without a username there is nothing to put in front, and no stray slash either: the result is
  // "vm1", not "/vm1".
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "vm1");
  EXPECT_EQ(s.qualify(ctx::background(), "", "vm1"), "vm1");
  EXPECT_EQ(console.requests("GET", "/api/v1/limits").size(), 1u);  // an empty name is cached too
}

TEST_F(SessionTest, KeysHashTheCredentialAndSweepExpiredEntries) {
  session s = open();
  // The key depends on the Console URL and the token together. It is 64 lowercase hex digits long,
  // and the token cannot be read in it.
  EXPECT_EQ(s.key(), sessionKey(console.url(), "hvt_test"));
  EXPECT_EQ(s.key().size(), 64u);
  EXPECT_THAT(s.key(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(sessionKey("http://a", "t"), sessionKey("http://a", "u"));
  EXPECT_EQ(s.key().find("hvt_test"), std::string::npos);

  using TP = std::chrono::system_clock::time_point;
  // The cache is used directly from here on, so the test itself takes the mutex that guards it.
  std::lock_guard<std::mutex> l(d->mu);
  // Entry a is made at 100. At 160 it is 60 seconds old and comes back with its flag; at 161 it is
  // one second too old and is replaced by a fresh one whose flag is unset.
  d->entryLocked("a", TP(std::chrono::seconds(100))).infoOK = true;
  EXPECT_TRUE(d->entryLocked("a", TP(std::chrono::seconds(160))).infoOK);
  d->entryLocked("b", TP(std::chrono::seconds(150)));
  EXPECT_FALSE(d->entryLocked("a", TP(std::chrono::seconds(161))).infoOK);  // stale: replaced
  d->entryLocked("c", TP(std::chrono::seconds(211)));  // sweeps b (61 s old)
  // At 211 entry b, made at 150, is past the limit although nobody asked for it again. Entry a was
  // renewed at 161 and is only 50 seconds old, so a and c remain.
  EXPECT_EQ(d->memos->count("b"), 0u);
  EXPECT_EQ(d->memos->size(), 2u);
}

TEST_F(ToolFixture, ConcurrentCallsShareTheCache) {
  info();
  limits();
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice-vm1"})"));
  // It also makes the fixture's server before the threads call server() side by side.
  ok("host_enroll", {{"host_name", "vm1"}});  // warm the entry
  std::vector<std::thread> ts;
  // The threads only count their successes, atomically, and the check waits until they have been
  // joined.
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
  // Passed to the server as Options.Version.
  const char* cli;
  testkit::Reply info;
  const char* wantMessage;  // "" for no warning
  // What the log must give as the Console's version. A leading v is dropped, so "v0.15.0-rc.2" is
  // logged as "0.15.0-rc.2"; a Console without the API counts as "unknown".
  const char* wantConsole;
};

TEST_F(ToolFixture, VersionSkewIsLoggedOnce) {
  auto infoReply = [](const char* v) {
    return testkit::json(200, json{{"version", v}, {"control_port", 7443}, {"domain", "d"}, {"ca_fingerprint", "f"},
                                   {"daemon_image", ""}, {"update_target", ""}, {"push_host", ""},
                                   {"edge_cname", ""}, {"edge_ips", json::array()}}
                                  .dump());
  };
  // The cases cover older, newer, equal, not comparable and no API. "v0.14.7-rc1" against "0.14.7"
  // counts as equal, so neither the v nor the suffix leads to a warning. "dev" and "unknown"
  // cannot be ordered and stay silent.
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
    // Each case has its own Console, log and server, so a warning from one cannot be counted in
    // the next.
    testkit::Server con;
    con.on("GET", "/api/v1/info", c.info);
    con.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[]})"));
    // Declared before the server, so it is destroyed after it and the logger does not write to a
    // dead stream.
    std::ostringstream out;
    Options o;
    o.Client = Static(std::make_shared<const apiclient::Client>(apiclient::New(con.url(), "t")));
    o.Version = c.cli;
    o.Log = kvlog::Logger(out, kvlog::Level::Warn);
    auto srv = New(std::move(o));
    // Three calls on one server must still give one warning, which the line count below checks.
    for (int i = 0; i < 3; i++) srv->protocol().callTool(ctx::background(), "host_list", json::object());
    // The check can finish later than the calls do, so the log may be read only after this wait; a
    // timeout ends the test here.
    ASSERT_TRUE(srv->waitVersionCheck(std::chrono::seconds(10)));
    std::string log = out.str();
    // An empty expected message means that the log must hold nothing at all at warning level.
    if (!*c.wantMessage) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr(c.wantMessage));
    EXPECT_THAT(log, HasSubstr(std::string("console=") + c.wantConsole));
    EXPECT_THAT(log, HasSubstr("console_url=" + con.url()));
    EXPECT_THAT(log, HasSubstr("level=WARN"));
    // The advice is the command that checks the digest, never a download
    // to make executable by hand.
    EXPECT_THAT(log, HasSubstr("halvanectl self-update"));
    EXPECT_THAT(log, Not(HasSubstr("chmod")));
  }
}

// Every text the server sends may name only registered tools. The one
// exception is a row of the tool table still listed in src/pending_tools.cpp
// (the instructions already point at those); as each is built and its row
// deleted there, the check on its name becomes strict by itself.
bool stillPending(std::string_view name) {
  // While the pending list is empty, this is false for every name and the scan below accepts only
  // registered tools and schema fields.
  for (const pendingTool& p : pendingTools()) {
    if (name == p.name) return true;
  }
  return false;
}

// Arguments for a tool made from its input schema: the values an agent
// would copy from the listings, so the tool gets past its checks.
json sampleArguments(const json& schema, bool confirm) {
  json args = json::object();
  if (!schema.contains("properties")) return args;
  // Fills optional properties as well as required ones, so that the code behind optional arguments
  // runs too.
  for (const auto& [key, p] : schema["properties"].items()) {
    // Expects a single type name; a schema with a list of types would make value() throw.
    std::string type = p.value("type", "");
    // Tested before the type, because a closed vocabulary accepts none of the general values
    // below. For the flavor of host_enroll this picks "systemd".
    if (p.contains("enum") && !p["enum"].empty()) {
      args[key] = p["enum"][0];
    } else if (type == "boolean") {
      // Only confirm follows the caller's choice; other switches stay off.
      args[key] = key == "confirm" ? confirm : false;
    } else if (type == "integer" || type == "number") {
      // A key with "port" anywhere in its name gets 8080, and other numbers get 600.
      args[key] = key.find("port") != std::string::npos ? 8080 : 600;
    } else if (type == "array") {
      args[key] = json::array();
    } else if (type == "object") {
      args[key] = json::object();
    } else if (key == "daemon" || key == "host") {
      // The names match richAccount: alice/vm1 is its online host, and web is an app on it.
      args[key] = "alice/vm1";
    } else if (key == "target") {
      args[key] = "alice/vm1/web";
    } else if (key == "host_name" || key == "username" || key == "user") {
      // vm9 is not among the hosts of the account, so it can be enrolled as a new machine, while
      // alice is the account itself.
      args[key] = key == "host_name" ? "vm9" : "alice";
    } else {
      args[key] = "web";
    }
  }
  return args;
}

// A full account: hosts on and off line with apps, proxy ports, gateway
// ports, containers and exports, so the tools take their longer branches.
void richAccount(ToolFixture& f) {
  f.info();
  f.limits("alice");
  // One host is online with a public and a private app, the other is offline with a gateway port
  // in an error state, so tools that diagnose have both good and bad news to report.
  f.topology(json::array(
      {host("alice/vm1", true,
            {{"apps", {app("web", "http", 80, {{"public_host", "web-alice.halvane.test"}}), app("db", "tcp", 5432)}},
             {"proxy_ports", {{{"listen", "127.0.0.1:9000"}, {"target", "alice/gw/x"}}}},
             {"containers", {{{"name", "api"}, {"ports", {{{"port", 3000}, {"proto", "tcp"}}}}}}}}),
       host("alice/gw", false,
            {{"gateway_ports", {{{"port", 443}, {"proto", ""}, {"target", "alice/vm1/web"}, {"state", "error"}}}},
             {"proxy_enabled", true}})}));
  f.exports(json::array({{{"daemon", "alice/vm1"}, {"name", "blog"}, {"container", "blog"}, {"port", 80},
                          {"proto", "http"}, {"public", true}}}));
  f.console.on("GET", "/api/v1/gateways", testkit::json(200, R"([{"daemon":"alice/gw","port":443,"proto":"","target":"alice/vm1/web"}])"));
  f.console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_1","daemon":"alice-vm9"})"));
  // Answers any request without a scripted reply, so a tool that writes something gets a success
  // and goes on to its closing text.
  f.console.fallback(testkit::json(200, "{}"));
}

TEST_F(ToolFixture, EveryToolNamedInAnyTextExists) {
  std::vector<std::string> texts = {instructions(false), instructions(true)};
  // Property names look like tool names, with their lower case and underscores, so they are
  // collected to be told apart later.
  std::set<std::string> fieldNames;
  json listing = server().protocol().listTools();
  stringsOf(listing, texts);
  propertyNames(listing, fieldNames);
  stringsOf(server().protocol().listPrompts(), texts);

  // What every tool answers: against a full account (with confirm false and
  // true), an empty one, and a Console that refuses in each way it can.
  auto callAll = [&](ToolFixture& f) {
    for (const json& t : listing["tools"]) {
      for (bool confirm : {false, true}) {
        json r = f.server().protocol().callTool(ctx::background(), t["name"].get<std::string>(),
                                                sampleArguments(t["inputSchema"], confirm));
        stringsOf(r, texts);
      }
    }
  };
  richAccount(*this);
  callAll(*this);
  // Replaces the full account's listings with empty ones. Replies not replaced here, such as info
  // and limits, stay in force, so the tools still get past those requests.
  console.fallback(testkit::json(200, R"({"daemons":[],"routes":[]})"));
  console.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[],"routes":[]})"));
  console.on("GET", "/api/v1/exports", testkit::json(200, "[]"));
  console.on("GET", "/api/v1/gateways", testkit::json(200, "[]"));
  callAll(*this);
  // The errors are built by hand and go straight to classify, so each kind gives its texts without
  // a Console that fails that way. The same status appears with different bodies, such as 403 with
  // a denied scope, a quota or a bare "no", because the body can decide the class.
  for (const errs::Error& e :
       {apiclient::newAPIError("GET", "http://c/api/v1/x", "application/json", 404,
                               R"({"error":{"code":"not_found","message":"no"}})"),
        apiclient::newAPIError("GET", "http://c/api/v1/x", "text/plain", 404, "404 page not found"),
        apiclient::newAPIError("GET", "http://c/api/v1/x", "application/json", 403,
                               R"({"error":{"code":"scope_denied","message":"no","scopes_allowed":["read"]}})"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 403, "quota exceeded: hosts"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 401, "no"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 403, "no"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 409, "no"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 429, "no"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 400, "no"),
        apiclient::newAPIError("GET", "http://c/x", "text/plain", 500, "no"),
        apiclient::newTransportError("http://c", errs::New("refused")), errs::New("other")}) {
    Classified c = classify(e);
    texts.push_back(c.detail);
    texts.push_back(c.fix);
  }
  // And every text in the sources, reached by the calls above or not.
  for (auto& l : sourceLiterals(MCPSERVER_SRC_DIR)) texts.push_back(std::move(l));

  // named collects every name found, fields included, and serves only to prove that the scan
  // works; unknown collects the ones that nothing explains, each once.
  std::set<std::string> named, unknown;
  for (const std::string& text : texts) {
    for (const std::string& name : toolLikeNames(text)) {
      named.insert(name);
      // Findings are accepted in order: a registered tool, a pending one, then a field. A text
      // that names a removed tool passes none of these and is reported.
      if (findTool(name) || stillPending(name)) continue;
      // Argument and result fields (host_name, web_capable, ...) are names
      // of the schemas, not of tools.
      if (fieldNames.count(name)) continue;
      unknown.insert(name);
    }
  }
  EXPECT_TRUE(unknown.empty()) << "texts name tools that are not registered: " << ::testing::PrintToString(unknown);
  // The scan sees something: the instructions name tools of every family.
  EXPECT_GT(texts.size(), 100u);
  // Without these checks a scan that found no names at all would leave unknown empty and pass.
  for (const char* t : {"host_enroll", "service_export_add", "watchdog_create", "signal_send"}) {
    EXPECT_TRUE(named.count(t)) << t;
  }
}

}  // namespace
}  // namespace mcpserver::testing
