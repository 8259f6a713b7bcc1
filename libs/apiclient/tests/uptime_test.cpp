// Uptime monitors and watchdogs on the wire: paths, queries only when set,
// bodies that send a set field even when empty, and records decoded.
#include <functional>

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/uptime.h"
#include "apiclient/watchdogs.h"
#include "testkit/server.h"
#include "wire.h"

namespace {

using Case = apiclient::testing::WireCase;
using UptimeWire = apiclient::testing::WireTest;

TEST_F(UptimeWire, RequestsOnTheWire) {
  using C = const apiclient::Client&;
  using X = const ctx::Context&;
  // Each row holds a label, the call, then the method, path with query, and body it must produce.
  // The outage rows show that a before of 0 or -1 and a limit of 0 add nothing to the query, and
  // the history rows that an empty range is left out.
  const Case cases[] = {
      {"list", [](C c, X x) { apiclient::UptimeAPI(c).UptimeMonitors(x); }, "GET", "/api/v1/uptime/monitors", ""},
      {"create sets what it names, empties included",
       [](C c, X x) {
         // Codes is set to an empty string and must be sent, while fields never assigned must not
         // appear. Inside a header assertion the rule differs: the empty value of the "exists"
         // check is dropped.
         apiclient::UptimeMonitorInput in;
         in.Name = "site";
         in.Codes = "";
         in.Headers = std::vector<apiclient::HeaderAssertion>{{"X-A", "exists", ""}, {"Server", "equals", "nginx"}};
         apiclient::UptimeAPI(c).CreateUptimeMonitor(x, in);
       },
       "POST", "/api/v1/uptime/monitors",
       R"({"name":"site","codes":"","headers":[{"name":"X-A","op":"exists"},{"name":"Server","op":"equals","value":"nginx"}]})"},
      {"update clears with empties",
       [](C c, X x) {
         // Both fields are set but empty, and both must reach the server: an empty list left out
         // of a PATCH would read as no change to the headers.
         apiclient::UptimeMonitorInput in;
         in.Group = "";
         in.Headers = std::vector<apiclient::HeaderAssertion>{};
         apiclient::UptimeAPI(c).UpdateUptimeMonitor(x, 7, in);
       },
       "PATCH", "/api/v1/uptime/monitors/7", R"({"group":"","headers":[]})"},
      {"pause", [](C c, X x) { apiclient::UptimeAPI(c).PauseUptimeMonitor(x, 7); }, "POST", "/api/v1/uptime/monitors/7/pause", ""},
      {"resume", [](C c, X x) { apiclient::UptimeAPI(c).ResumeUptimeMonitor(x, 7); }, "POST", "/api/v1/uptime/monitors/7/resume", ""},
      {"delete", [](C c, X x) { apiclient::UptimeAPI(c).DeleteUptimeMonitor(x, 7); }, "DELETE", "/api/v1/uptime/monitors/7", ""},
      {"outages bare", [](C c, X x) { apiclient::UptimeAPI(c).UptimeOutages(x, 7, 0, 0); }, "GET", "/api/v1/uptime/monitors/7/outages", ""},
      {"outages paged", [](C c, X x) { apiclient::UptimeAPI(c).UptimeOutages(x, 7, 1800000000, 5); }, "GET",
       "/api/v1/uptime/monitors/7/outages?before=1800000000&limit=5", ""},
      {"outages limit only", [](C c, X x) { apiclient::UptimeAPI(c).UptimeOutages(x, 7, -1, 5); }, "GET",
       "/api/v1/uptime/monitors/7/outages?limit=5", ""},
      {"watchdogs", [](C c, X x) { apiclient::WatchdogsAPI(c).Watchdogs(x); }, "GET", "/api/v1/watchdogs", ""},
      {"create watchdog, grace 0 sent", [](C c, X x) { apiclient::WatchdogsAPI(c).CreateWatchdog(x, {"n", 60, 0, ""}); }, "POST",
       "/api/v1/watchdogs", R"({"name":"n","period":60,"grace":0})"},
      {"patch watchdog",
       [](C c, X x) {
         // Zero and the empty string count as set here, so both are sent. The create row above
         // differs for the group: its empty string is left out, while its grace of 0 is still
         // written.
         apiclient::WatchdogPatch p;
         p.Grace = 0;
         p.Group = "";
         apiclient::WatchdogsAPI(c).UpdateWatchdog(x, 3, p);
       },
       "PATCH", "/api/v1/watchdogs/3", R"({"grace":0,"group":""})"},
      {"pause watchdog", [](C c, X x) { apiclient::WatchdogsAPI(c).PauseWatchdog(x, 3); }, "POST", "/api/v1/watchdogs/3/pause", ""},
      {"resume watchdog", [](C c, X x) { apiclient::WatchdogsAPI(c).ResumeWatchdog(x, 3); }, "POST", "/api/v1/watchdogs/3/resume", ""},
      {"delete watchdog", [](C c, X x) { apiclient::WatchdogsAPI(c).DeleteWatchdog(x, 3); }, "DELETE", "/api/v1/watchdogs/3", ""},
      {"history", [](C c, X x) { apiclient::WatchdogsAPI(c).WatchdogHistory(x, 3, "month"); }, "GET",
       "/api/v1/watchdogs/3/history?range=month", ""},
      {"history default range, cursor", [](C c, X x) { apiclient::WatchdogsAPI(c).WatchdogHistory(x, 3, "", 99); }, "GET",
       "/api/v1/watchdogs/3/history?before=99", ""},
  };
  // An empty object answers every path without a reply of its own. The two listings get
  // list-shaped answers instead, one of them null, which the monitors call must accept as well.
  srv.fallback(testkit::json(200, "{}"));
  srv.on("GET", "/api/v1/uptime/monitors", testkit::json(200, "null"));
  srv.on("GET", "/api/v1/watchdogs", testkit::json(200, "[]"));
  expectRequests(cases);
}

TEST_F(UptimeWire, OutagePageAndItsSummary) {
  // The summary claims no outages although the page lists two, so the reply contradicts itself on
  // purpose; the checks further down depend on that.
  srv.on("GET", "/api/v1/uptime/monitors/1/outages",
         testkit::json(200, R"({"now":100,"confirm_threshold":3,"summary":{"total":0,"confirmed":0,"failed_checks":0,
             "downtime":0},"outages":[{"start":10,"ended_at":null,"duration":90,"checks":4,"confirmed":true,
             "ongoing":true,"detail":"refused"},{"start":1,"ended_at":5,"duration":4,"checks":1,"confirmed":false,
             "ongoing":false,"code":503}],"has_more":false,"next_before":0})"));
  auto page = apiclient::UptimeAPI(client).UptimeOutages(bg, 1, 0, 0);
  ASSERT_EQ(page.Outages.size(), 2u);
  // A null ended_at leaves the field without a value, which keeps an outage still running apart
  // from one that ended at some time.
  EXPECT_FALSE(page.Outages[0].EndedAt);
  EXPECT_EQ(page.Outages[1].EndedAt, 5);
  EXPECT_EQ(page.Outages[1].Code, 503);
  // A summary that counts fewer incidents, or fewer confirmed ones, than
  // one page lists cannot be the log's.
  auto n = apiclient::pageCount(page);
  // Counted from the rows themselves: two are listed and only the first is confirmed, whatever the
  // summary says.
  EXPECT_EQ(n.Incidents, 2);
  EXPECT_EQ(n.Confirmed, 1);
  struct Case {
    int64_t total, confirmed;
    bool covers;
  };
  // The page has 2 incidents, 1 of them confirmed. 1/1 fails on the total and 2/0 on the confirmed
  // count, while 2/1 matches exactly and 9/4 leaves room for further pages. 3/4 exceeds the page
  // on both counts but still fails, since more outages cannot be confirmed than exist.
  for (const Case& c : {Case{0, 0, false}, Case{1, 1, false}, Case{2, 0, false}, Case{2, 1, true}, Case{9, 1, true},
                        Case{9, 4, true}, Case{3, 4, false}}) {
    page.Summary.Total = c.total;
    page.Summary.Confirmed = c.confirmed;
    EXPECT_EQ(apiclient::summaryCoversPage(page), c.covers) << c.total << "/" << c.confirmed;
  }
  // With no rows there is nothing to contradict, so a summary of zeros is accepted.
  page.Outages.clear();
  page.Summary = {};
  EXPECT_TRUE(apiclient::summaryCoversPage(page));
}

}  // namespace
