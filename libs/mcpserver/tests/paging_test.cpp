// Paged listings end to end against the emulator: an ordinary account is
// answered as it always was, a large one comes in pages that together hold
// every item once, no page passes its byte budget, and a cursor is checked
// before it is followed.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devconsole/seed.h"
#include "emulator_fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr size_t kMaxResult = 256 * 1024, kDefaultResult = 64 * 1024;

struct Paging : EmulatorTools {
  void SetUp() override {}

  devconsole::Account generated(const devconsole::GenerateSpec& spec) {
    devconsole::Account a = devconsole::generatedAccount(spec, T0);
    a.Clock = T0;
    return a;
  }

  // Every page of tool with args, following next_cursor: the items of each
  // of lists, in order, with every page checked against its byte budget
  // and its total.
  std::map<std::string, std::vector<json>> walk(const std::string& tool, json args,
                                                const std::vector<std::string>& lists, int* pages = nullptr) {
    std::map<std::string, std::vector<json>> got;
    int64_t total = -1;
    size_t budget = args.contains("limit") ? kMaxResult : kDefaultResult;
    for (int n = 1;; ++n) {
      json out = ok(tool, args);
      size_t size = out.dump().size();
      EXPECT_LE(size, budget) << tool << " page " << n;
      size_t count = 0;
      for (const auto& l : lists) {
        for (const auto& item : out[l]) got[l].push_back(item);
        count += out[l].size();
      }
      if (tool == "signal_list") {
        // Its total keeps its own meaning (the account's every signal),
        // and the Console pages it.
        EXPECT_EQ(out["more"], out.contains("next_cursor"));
      } else if (n == 1 && !out.contains("next_cursor")) {
        EXPECT_FALSE(out.contains("total")) << tool;  // one page: answered as always
      } else {
        EXPECT_TRUE(out.contains("total")) << tool << " page " << n;
        if (total >= 0) {
          EXPECT_EQ(out["total"], total) << tool << " page " << n;
        }
        total = out.value("total", int64_t(0));
        EXPECT_THAT(out["summary"].get<std::string>(), HasSubstr(fmt::format("Showing {} of {}", count, total)));
      }
      if (pages) *pages = n;
      if (!out.contains("next_cursor")) break;
      EXPECT_GT(count, 0u) << tool << " page " << n;
      EXPECT_THAT(out["next_steps"][0].get<std::string>(),
                  HasSubstr("cursor \"" + out["next_cursor"].get<std::string>() + "\""));
      args["cursor"] = out["next_cursor"];
      if (n > 10000) {
        ADD_FAILURE() << tool << " never ends";
        break;
      }
    }
    return got;
  }

  static std::vector<std::string> field(const std::vector<json>& items, const char* key) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i[key].is_string() ? i[key].get<std::string>() : i[key].dump());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// The demo account fits every listing in one page: the answer is the same
// with a limit as without, and carries no paging keys.
TEST_F(Paging, AnOrdinaryAccountIsAnsweredAsBeforeWithOrWithoutALimit) {
  devconsole::Account a = devconsole::demoAccount(T0);
  a.Clock = T0;
  serve(std::move(a));
  const std::vector<std::pair<std::string, json>> calls = {
      {"host_list", json::object()},
      {"service_list", json::object()},
      {"service_list", {{"kind", "candidates"}}},
      {"domain_list", json::object()},
      {"watchdog_list", json::object()},
      {"uptime_list", json::object()},
      {"signal_list", {{"state", "all"}}},
      {"signal_source_list", json::object()},
      {"files_folder_list", json::object()},
  };
  for (const auto& [tool, args] : calls) {
    SCOPED_TRACE(tool + " " + args.dump());
    json plain = ok(tool, args);
    json limited = args;
    limited["limit"] = 1000;
    EXPECT_EQ(ok(tool, limited), plain);
    EXPECT_FALSE(plain.contains("next_cursor"));
    if (tool != "signal_list") {
      EXPECT_FALSE(plain.contains("total"));
    }
    EXPECT_THAT(plain["summary"].get<std::string>(), ::testing::Not(HasSubstr("Showing")));
  }
}

// The emulator's own model against the union of the pages: every host, app,
// export, gateway, proxy port and candidate exactly once, whatever the
// page size.
TEST_F(Paging, EveryPageOfALargeAccountTogetherHoldsEveryItemOnce) {
  devconsole::Account a = generated({.hosts = 240, .apps = 2400, .containers = 500, .exports = 300, .gateways = 300});
  std::vector<std::string> hosts, apps, proxyPorts, candidates, exports, gateways;
  for (const auto& h : a.Hosts) {
    hosts.push_back(h.Name);
    for (const auto& ap : h.Apps) apps.push_back(h.Name + "/" + ap.Name);
    for (const auto& p : h.ProxyPorts) proxyPorts.push_back(h.Name + " " + p.Listen);
    for (const auto& c : h.Containers) candidates.push_back(h.Name + " " + c.Name);
  }
  for (const auto& e : a.Exports) exports.push_back(e.Spec.Daemon + "/" + e.Spec.Name);
  for (const auto& g : a.Gateways) gateways.push_back(g.Spec.Daemon + " " + std::to_string(g.Spec.Port));
  serve(std::move(a));

  for (json args : {json::object(), json{{"limit", 7}}}) {
    SCOPED_TRACE(args.dump());
    int pages = 0;
    auto got = walk("host_list", args, {"hosts"}, &pages);
    EXPECT_GT(pages, 4);
    // Sorted by name across pages, as one whole answer would be.
    EXPECT_EQ(field(got["hosts"], "daemon"), sorted(hosts));
  }
  for (json args : {json::object(), json{{"limit", 333}}, json{{"limit", 1000}}}) {
    SCOPED_TRACE(args.dump());
    int pages = 0;
    auto got = walk("service_list", args, {"apps", "exports", "gateways", "proxy_ports", "candidates"}, &pages);
    EXPECT_GT(pages, 3);
    // Apps, exports and gateways in the Console's order; the rest by host.
    EXPECT_EQ(field(got["apps"], "target"), sorted(apps));
    EXPECT_EQ(field(got["exports"], "target"), exports);
    std::vector<std::string> gw, pp, cand;
    for (const auto& g : got["gateways"]) gw.push_back(g["daemon"].get<std::string>() + " " + g["port"].dump());
    for (const auto& p : got["proxy_ports"]) pp.push_back(p["daemon"].get<std::string>() + " " + p["listen"].get<std::string>());
    for (const auto& c : got["candidates"]) cand.push_back(c["daemon"].get<std::string>() + " " + c["container"].get<std::string>());
    EXPECT_EQ(gw, gateways);
    EXPECT_EQ(sorted(pp), sorted(proxyPorts));
    EXPECT_EQ(sorted(cand), sorted(candidates));
  }
  // One group of one host pages the same way.
  auto one = walk("service_list", {{"kind", "apps"}, {"daemon", "bench/host000007"}, {"limit", 3}}, {"apps"});
  EXPECT_EQ(one["apps"].size(), 10u);
}

// The other listings page the same way: their pages together are the one
// answer a limit of 1000 gives.
TEST_F(Paging, EveryListToolPagesTheSameWay) {
  serve(generated({.hosts = 40,
                   .apps = 40,
                   .domains = 45,
                   .watchdogs = 110,
                   .monitors = 110,
                   .signals = 130,
                   .sources = 70,
                   .folders = 120}));
  const std::vector<std::tuple<std::string, json, std::string, int>> lists = {
      {"domain_list", json::object(), "domains", 7},
      {"watchdog_list", json::object(), "watchdogs", 7},
      {"uptime_list", json::object(), "monitors", 7},
      {"signal_list", {{"state", "all"}}, "signals", 7},
      {"signal_source_list", json::object(), "sources", 7},
      {"files_folder_list", json::object(), "folders", 7},
      {"files_folder_list", {{"host", "bench/host000003"}}, "folders", 1},
  };
  for (const auto& [tool, args, key, limit] : lists) {
    SCOPED_TRACE(tool + " " + args.dump());
    json all = args;
    all["limit"] = 1000;
    json whole = ok(tool, all);
    ASSERT_FALSE(whole.contains("next_cursor"));
    int pages = 0;
    json small = args;
    small["limit"] = limit;
    auto got = walk(tool, small, {key}, &pages);
    EXPECT_EQ(json(got[key]), whole[key]);
    EXPECT_GT(pages, 1);
    // Without a limit, the tool's own page size.
    walk(tool, args, {key});
  }
}

// The Console pages signals itself; a page of its too large for one result
// is given in parts, and the next call goes on inside it.
TEST_F(Paging, SignalsGoOnInsideAConsolePageTooLargeForOneResult) {
  devconsole::Account a = generated({.hosts = 3, .apps = 3, .signals = 1300});
  std::set<std::string> ids;
  for (const auto& st : a.Signals.Signals) ids.insert(st.Record.ID);
  serve(std::move(a));
  int pages = 0;
  auto got = walk("signal_list", {{"state", "all"}, {"limit", 1000}}, {"signals"}, &pages);
  std::vector<std::string> seen = field(got["signals"], "id");
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), ids);
  EXPECT_EQ(seen.size(), ids.size());
  EXPECT_GE(pages, 3);  // the first Console page of 1000 does not fit one result
}

// The never-reported warning speaks of the page's own sources, and names
// no more than fit beside them.
TEST_F(Paging, SourceWarningsSpeakOfThePageAndStayBounded) {
  serve(generated({.hosts = 3, .apps = 3, .sources = 300}));  // every other one never reported
  struct Case {
    json args;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {{{"limit", 7}}, "never reported: src000001, src000003, src000005 (and 147 more). "},
      {{{"limit", 1000}}, "src000097, src000099 (and 100 more). "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json out = ok("signal_source_list", c.args);
    EXPECT_LE(out.dump().size(), kMaxResult);
    EXPECT_THAT(out["warnings"].dump(), HasSubstr(c.warning));
  }
}

TEST_F(Paging, HostsCanBeChosenByNameOrUser) {
  devconsole::Account a = generated({.hosts = 30, .apps = 60});
  a.Hosts[4].Name = "carol/edge";
  serve(std::move(a));
  json one = ok("host_list", {{"daemon", "bench/host000001"}});
  ASSERT_EQ(one["hosts"].size(), 1u);
  EXPECT_EQ(one["hosts"][0]["daemon"], "bench/host000001");
  EXPECT_EQ(one["summary"], "1 host(s), 1 online.");
  json carol = ok("host_list", {{"user", "carol"}});
  ASSERT_EQ(carol["hosts"].size(), 1u);
  EXPECT_EQ(carol["hosts"][0]["daemon"], "carol/edge");
  json none = ok("host_list", {{"daemon", "host000002"}});
  EXPECT_EQ(none["hosts"], json::array());
  EXPECT_EQ(none["summary"], "No host named \"host000002\" in this account.");
  EXPECT_THAT(none["next_steps"][0].get<std::string>(), HasSubstr("exact \"username/daemon\""));
}

// A sorted list continues after the last name given whatever changed
// before it; a list in the Console's order cannot, and says so.
TEST_F(Paging, AListingThatChangesUnderACursor) {
  serve(generated({.hosts = 12, .apps = 24}));
  json first = ok("host_list", {{"limit", 4}});
  ASSERT_EQ(first["hosts"].size(), 4u);
  EXPECT_EQ(first["hosts"][3]["daemon"], "bench/host000003");
  {
    auto acc = console->account();
    acc->Hosts.erase(acc->Hosts.begin() + 1);  // already given
    acc->Hosts.erase(acc->Hosts.begin() + 2);  // host000003, the last given
    acc->Hosts.push_back(acc->Hosts[0]);
    acc->Hosts.back().Name = "bench/host000000a";  // sorts before the cursor: never shown
    acc->Hosts.back().Apps.clear();
    acc->Hosts.push_back(acc->Hosts[0]);
    acc->Hosts.back().Name = "bench/host000004a";  // after it: shown in its place
    acc->Hosts.back().Apps.clear();
  }
  json next = ok("host_list", {{"limit", 4}, {"cursor", first["next_cursor"]}});
  EXPECT_EQ(field(next["hosts"].get<std::vector<json>>(), "daemon"),
            (std::vector<std::string>{"bench/host000004", "bench/host000004a", "bench/host000005", "bench/host000006"}));
  EXPECT_EQ(next["total"], 12);
  EXPECT_THAT(next["summary"].get<std::string>(), HasSubstr("Showing 4 of 12, from item 4."));

  serve(generated({.hosts = 12, .apps = 24}));
  json apps = ok("service_list", {{"kind", "apps"}, {"limit", 5}});
  ASSERT_TRUE(apps.contains("next_cursor"));
  std::string cursor = apps["next_cursor"];
  // Continues while nothing before the cursor moved, however often.
  // Apps in topology order: each host's two, host by host.
  EXPECT_EQ(ok("service_list", {{"kind", "apps"}, {"limit", 5}, {"cursor", cursor}})["apps"][0]["target"],
            "bench/host000002/app0000014");
  struct Change {
    const char* what;
    std::function<void(devconsole::Account&)> apply;
  };
  const std::vector<Change> changes = {
      {"the last item given went away", [](devconsole::Account& acc) { acc.Hosts[2].Apps.clear(); }},
      {"an item came in before it",
       [](devconsole::Account& acc) { acc.Hosts[0].Apps.push_back(acc.Hosts[0].Apps[0]); acc.Hosts[0].Apps.back().Name = "new"; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    serve(generated({.hosts = 12, .apps = 24}));
    std::string cur = ok("service_list", {{"kind", "apps"}, {"limit", 5}})["next_cursor"];
    c.apply(*console->account());
    std::string err = fails("service_list", {{"kind", "apps"}, {"limit", 5}, {"cursor", cur}});
    EXPECT_THAT(err, StartsWith("service_list failed: invalid_argument\nthe listing changed since this cursor was made: "
                                "the item the last page ended with, \"bench/host000002/app0000002\", is no longer where "
                                "it was, so continuing would skip or repeat items.\n"
                                "fix: call service_list again without cursor to start over from the first item"));
  }
}

TEST_F(Paging, ACursorMustComeFromThisToolAndTheseArguments) {
  serve(generated({.hosts = 12, .apps = 24}));
  std::string hosts = ok("host_list", {{"limit", 2}})["next_cursor"];
  std::string apps = ok("service_list", {{"kind", "apps"}, {"limit", 2}})["next_cursor"];
  struct Case {
    const char* tool;
    json args;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"host_list", {{"cursor", "not a cursor"}}, "cursor \"not a cursor\" is not a next_cursor this server returned."},
      {"host_list", {{"cursor", "e30"}}, "cursor \"e30\" is not a next_cursor this server returned."},  // {}
      {"host_list", {{"cursor", apps.substr(0, apps.size() - 5)}}, "is not a next_cursor this server returned."},
      {"host_list", {{"cursor", apps}}, "cursor belongs to service_list, not host_list."},
      {"service_list", {{"cursor", hosts}}, "cursor belongs to host_list, not service_list."},
      {"service_list",
       {{"kind", "all"}, {"cursor", apps}},
       "cursor continues a listing of daemon=\"\", kind=\"apps\", but this call asks for daemon=\"\", kind=\"all\"."},
      {"host_list", {{"user", "bench"}, {"cursor", hosts}}, "cursor continues a listing of daemon=\"\", user=\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::string err = fails(c.tool, c.args);
    EXPECT_THAT(err, StartsWith(std::string(c.tool) + " failed: invalid_argument\n"));
    EXPECT_THAT(err, HasSubstr(c.detail));
    EXPECT_THAT(err, HasSubstr("\nfix: "));
  }
  // Only limit may change from page to page.
  EXPECT_EQ(ok("service_list", {{"kind", "apps"}, {"limit", 9}, {"cursor", apps}})["apps"].size(), 9u);
}

// A page ends at the item that would take it past its budget, however
// large the limit; a host row too large to share a page lists only the
// first of its many apps and candidates, while a host of ordinary size is
// listed whole.
TEST_F(Paging, APageStopsBeforeItsByteBudget) {
  devconsole::Account a = generated({.hosts = 60, .apps = 7200, .containers = 6000});
  a.Hosts.push_back(a.Hosts[0]);
  a.Hosts.back().Name = "bench/host999999";
  a.Hosts.back().Apps.resize(101);
  a.Hosts.back().Containers.resize(21);
  serve(std::move(a));
  json big = ok("host_list", {{"limit", 1000}});
  EXPECT_LE(big.dump().size(), kMaxResult);
  EXPECT_GT(big.dump().size(), kMaxResult - 32 * 1024);
  ASSERT_TRUE(big.contains("next_cursor"));
  EXPECT_LT(big["hosts"].size(), 60u);
  json host = big["hosts"][0];
  EXPECT_EQ(host["apps"].size(), 100u);
  EXPECT_EQ(host["apps_total"], 120);
  EXPECT_EQ(host["export_candidates"].size(), 20u);
  EXPECT_EQ(host["export_candidates_total"], 100);
  EXPECT_THAT(big["next_steps"].dump(), HasSubstr("apps_total or export_candidates_total"));
  json ordinary = ok("host_list", {{"daemon", "bench/host999999"}});
  ASSERT_EQ(ordinary["hosts"].size(), 1u);
  EXPECT_EQ(ordinary["hosts"][0]["apps"].size(), 101u);
  EXPECT_EQ(ordinary["hosts"][0]["export_candidates"].size(), 21u);
  EXPECT_FALSE(ordinary["hosts"][0].contains("apps_total"));
  EXPECT_FALSE(ordinary["hosts"][0].contains("export_candidates_total"));
  EXPECT_THAT(ordinary["next_steps"].dump(), ::testing::Not(HasSubstr("apps_total")));
  json small = ok("host_list");
  EXPECT_LE(small.dump().size(), kDefaultResult);
  walk("host_list", {{"limit", 1000}}, {"hosts"});
}

// One item larger than any result may be is named, with the cursor that
// continues after it; nothing is left out unasked.
TEST_F(Paging, AnItemTooLargeForAnyPageIsNamedWithTheCursorPastIt) {
  devconsole::Account a = generated({.hosts = 3, .apps = 3});
  a.Hosts[1].WebError = std::string(300 * 1024, 'x');
  serve(std::move(a));
  json first = ok("host_list", {{"limit", 1}});
  std::string err = fails("host_list", {{"limit", 1}, {"cursor", first["next_cursor"]}});
  EXPECT_THAT(err, StartsWith("host_list failed: error\n\"bench/host000001\" alone is "));
  auto at = err.find("with cursor \"");
  ASSERT_NE(at, std::string::npos) << err;
  std::string skip = err.substr(at + 13, err.find('"', at + 13) - at - 13);
  json rest = ok("host_list", {{"limit", 1}, {"cursor", skip}});
  EXPECT_EQ(rest["hosts"][0]["daemon"], "bench/host000002");
}

TEST_F(Paging, SchemasAndDescriptionsDescribePaging) {
  serve(generated({.hosts = 3, .apps = 3}));
  json tools = srv->protocol().listTools()["tools"];
  std::set<std::string> paged = {"host_list",   "service_list",       "domain_list",      "watchdog_list",
                                 "uptime_list", "signal_list",        "signal_source_list", "files_folder_list"};
  std::set<std::string> seen;
  for (const auto& t : tools) {
    std::string name = t["name"];
    if (!paged.count(name)) continue;
    seen.insert(name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(t["inputSchema"]["properties"].contains("limit"));
    ASSERT_TRUE(t["inputSchema"]["properties"].contains("cursor"));
    const json& limit = t["inputSchema"]["properties"]["limit"];
    EXPECT_EQ(limit["type"], "integer");
    EXPECT_EQ(limit["minimum"], 1);
    EXPECT_EQ(limit["maximum"], 1000);
    EXPECT_EQ(t["inputSchema"]["properties"]["cursor"]["type"], "string");
    EXPECT_TRUE(t["outputSchema"]["properties"].contains("next_cursor"));
    EXPECT_TRUE(t["outputSchema"]["properties"].contains("total"));
    EXPECT_THAT(t["description"].get<std::string>(), HasSubstr("A long listing comes one page at a time"));
    for (int bad : {0, 1001}) {
      json r = call(name, {{"limit", bad}});
      EXPECT_TRUE(r.value("isError", false));
      EXPECT_THAT(r["content"][0]["text"].get<std::string>(), StartsWith("validating \"arguments\": "));
    }
  }
  EXPECT_EQ(seen, paged);
  // A whole number sent as 2.0 is a limit like 2.
  EXPECT_EQ(ok("host_list", {{"limit", 2.0}})["hosts"].size(), 2u);
}

}  // namespace
}  // namespace mcpserver::testing
