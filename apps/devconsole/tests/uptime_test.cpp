// Monitors and watchdogs on the emulator's clock: scripted targets become
// states, incidents and series; pings and silence become watchdog states,
// outages and history. Everything is read back through the client.
#include <gtest/gtest.h>
#include <httplib.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/inventory.h"
#include "apiclient/uptime.h"
#include "apiclient/watchdogs.h"
#include "ctx/context.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

// Runs a started console server against a settable clock and checks what the client reads back. A
// test scripts how a target behaves from given moments, or sends pings, then moves the clock
// forward and reads states, outages, history and series. Requests go through the fixture's client,
// which a test must first point at the running server, while the clock and scripts are written
// directly into the server's account. Expected times are offsets from T0, a multiple of 3600, so
// minute and hour steps from it fall on whole minutes and hours.
constexpr int64_t T0 = 1'800'000'000;

// An empty RemoteAddr is what sets an offline host apart here; both kinds carry the same
// timestamps, one minute before T0.
Host host(const char* name, bool online) {
  Host h;
  h.Name = name;
  h.RemoteAddr = online ? "203.0.113.9:4000" : "";
  h.ConnectedAt = h.LastSeen = formatRFC3339(T0 - 60);
  return h;
}

// Every test gets its own server and account, so monitors, watchdogs and clock changes never leak
// between tests. The two hosts give daemon-origin monitors one reachable and one absent daemon,
// and the extra token carries only the read scope.
class ClockTest : public ::testing::Test {
protected:
  void SetUp() override {
    Account a;
    a.Username = "alice";
    a.Clock = T0;
    a.Hosts = {host("alice/db1", true), host("alice/laptop", false)};
    a.Tokens.push_back({"reader", {"read"}});
    // The account is moved into the server, so later changes must go through server->account().
    // Port 0 lets the system pick a free port, which is why the base URL is asked of the server
    // and not written down.
    server = std::make_unique<Server>(Options{"tok", std::move(a), "127.0.0.1:0", false});
    server->start();
  }
  apiclient::Client client(const std::string& token = "tok") const { return apiclient::New(server->baseURL(), token); }
  // Built from c on each call, so assigning c another client changes the token that later calls
  // use.
  apiclient::UptimeAPI uptime() { return apiclient::UptimeAPI(c); }
  apiclient::WatchdogsAPI dogs() { return apiclient::WatchdogsAPI(c); }
  // Sets an absolute time and does not add to the current one.
  void at(int64_t t) { server->account()->Clock = t; }
  void script(const std::string& target, TargetBehaviour b) { server->account()->Uptime.script(target, std::move(b)); }

  // Fills in only name and target; the rest keeps its defaults, which the first test reads back as
  // kind http, origin edge and an interval of 60.
  static apiclient::UptimeMonitorInput http(const char* name, const char* target) {
    apiclient::UptimeMonitorInput in;
    in.Name = name;
    in.Target = target;
    return in;
  }
  // A behaviour holds from its start until a later one for the same target. With code 0, "down"
  // reads as a refused connection and "up" as HTTP 200; with a code such as 503, "down" becomes an
  // HTTP answer with that status.
  static TargetBehaviour behave(int64_t from, const char* result, int64_t code = 0, std::string detail = "") {
    TargetBehaviour b;
    b.From = from;
    b.Result = result;
    b.Code = code;
    b.Detail = std::move(detail);
    return b;
  }
  // Pings a watchdog's URL the way a job does: no token at all.
  int ping(const std::string& pingURL, const char* suffix = "") {
    httplib::Client h(server->baseURL());
    auto r = h.Get(pingURL + suffix);
    // The result tests false when no HTTP answer arrived; -1 then matches no status a test
    // expects.
    return r ? r->status : -1;
  }

  std::unique_ptr<Server> server;
  ctx::Context cx;
  // A placeholder, since no server exists when the fixture is constructed. Each test replaces it
  // with client() before its first request.
  apiclient::Client c = apiclient::New("http://127.0.0.1:1", "tok");
};

TEST_F(ClockTest, ScriptedTargetBecomesStatesIncidentsAndSeries) {
  c = client();
  auto in = http("site", "https://www.example.com/health");
  in.Codes = "200-299";
  auto m = uptime().CreateUptimeMonitor(cx, in);
  EXPECT_EQ(m.Kind, "http");
  EXPECT_EQ(m.Origin, "edge");
  EXPECT_EQ(m.Interval, 60);
  EXPECT_EQ(m.LastState, "unknown");
  EXPECT_EQ(m.NextRunAt, T0 + 60);
  EXPECT_TRUE(m.Enabled);
  EXPECT_FALSE(m.Key.empty());

  const std::string t = "https://www.example.com/health";
  script(t, behave(T0, "up"));
  script(t, behave(T0 + 300, "down", 503));   // checks at 300, 360: a blip
  // Falls between two checks, so the recovery is first seen at 420 and the blip lasts 420 - 300 =
  // 120 seconds.
  script(t, behave(T0 + 400, "up"));
  script(t, behave(T0 + 600, "down"));        // 600..840: five checks, confirmed
  script(t, behave(T0 + 880, "up"));
  script(t, behave(T0 + 1200, "dns"));        // ongoing
  // Covers 25 checks, one a minute from T0 + 60 to T0 + 1500: 12 up and 13 down.
  at(T0 + 1500);

  auto now = uptime().UptimeMonitors(cx).at(0);
  EXPECT_EQ(now.LastState, "down");
  EXPECT_EQ(now.StateSince, T0 + 1200);
  EXPECT_EQ(now.LastRunAt, T0 + 1500);
  EXPECT_EQ(now.NextRunAt, T0 + 1560);
  EXPECT_EQ(now.LastDetail, "dial tcp: lookup www.example.com: no such host");

  // Zero for the cursor and the page size asks for the newest outages without a bound; all three
  // come back, latest start first.
  auto page = uptime().UptimeOutages(cx, m.ID, 0, 0);
  EXPECT_EQ(page.Now, T0 + 1500);
  EXPECT_EQ(page.ConfirmThreshold, 3);
  ASSERT_EQ(page.Outages.size(), 3u);
  const auto& dns = page.Outages[0];
  EXPECT_TRUE(dns.Ongoing);
  EXPECT_FALSE(dns.EndedAt);
  // Checks at 1200, 1260, 1320, 1380, 1440 and 1500. The duration of an ongoing outage runs to the
  // current time, 1500 - 1200 = 300.
  EXPECT_EQ(dns.Checks, 6);
  EXPECT_EQ(dns.Duration, 300);
  const auto& refused = page.Outages[1];
  EXPECT_EQ(refused.Start, T0 + 600);
  // The end is the first good check, at 900, and not the scripted change at 880.
  EXPECT_EQ(refused.EndedAt, T0 + 900);
  EXPECT_EQ(refused.Checks, 5);
  EXPECT_TRUE(refused.Confirmed);
  EXPECT_EQ(refused.Detail, "dial tcp www.example.com:443: connect: connection refused");
  const auto& blip = page.Outages[2];
  EXPECT_EQ(blip.Checks, 2);
  // Two failed checks stay below the threshold of 3, yet the outage is still listed and counts in
  // the total and the downtime.
  EXPECT_FALSE(blip.Confirmed);
  EXPECT_EQ(blip.Code, 503);
  EXPECT_EQ(blip.Detail, "HTTP 503 Service Unavailable: status 503 is not in 200-299");
  EXPECT_EQ(page.Summary.Total, 3);
  EXPECT_EQ(page.Summary.Confirmed, 2);
  EXPECT_EQ(page.Summary.Checks, 13);
  EXPECT_EQ(page.Summary.Downtime, 300 + 300 + 120);

  // Pages: the cursor is the last start shown; the summary stays whole.
  auto first = uptime().UptimeOutages(cx, m.ID, 0, 2);
  ASSERT_EQ(first.Outages.size(), 2u);
  EXPECT_TRUE(first.HasMore);
  // The cursor is exclusive: passing T0 + 600 back yields the outage at T0 + 300 and does not
  // repeat the one at T0 + 600.
  EXPECT_EQ(first.NextBefore, T0 + 600);
  auto older = uptime().UptimeOutages(cx, m.ID, first.NextBefore, 2);
  ASSERT_EQ(older.Outages.size(), 1u);
  EXPECT_EQ(older.Outages[0].Start, T0 + 300);
  EXPECT_FALSE(older.HasMore);
  EXPECT_EQ(older.NextBefore, 0);
  EXPECT_EQ(older.Summary.Total, 3);

  // The series under the monitor's key counts the checks of the hour that
  // ends at the current minute (the check made at it falls in the next).
  auto series = apiclient::InventoryAPI(c).Uptime(cx, "hour", m.Key);
  ASSERT_EQ(series.Services.size(), 1u);
  int64_t up = 0, down = 0;
  for (const auto& b : series.Services[0].Samples) {
    up += b.Up;
    down += b.Down;
  }
  // Of the 25 checks the one at T0 + 1500 is left out. It was a failure, so 13 failed checks
  // become 12.
  EXPECT_EQ(up + down, 24);
  EXPECT_EQ(down, 12);
  EXPECT_TRUE(series.Services[0].UptimePct);
}

TEST_F(ClockTest, EveryKindOfFindingReadsLikeAProber) {
  c = client();
  // Without a daemon argument OriginDaemon is left unset, as edge monitors need none.
  auto make = [&](const char* name, const char* kind, const char* target, const char* origin = "edge",
                  const char* daemon = nullptr) {
    apiclient::UptimeMonitorInput in = http(name, target);
    in.Kind = kind;
    in.Origin = origin;
    if (daemon) in.OriginDaemon = daemon;
    return uptime().CreateUptimeMonitor(cx, in);
  };
  auto codes = make("codes", "http", "http://a.example.com/");
  auto header = make("header", "http", "https://b.example.com/");
  auto slow = make("slow", "http", "https://c.example.com/");
  auto tls = make("tls", "http", "https://d.example.com/");
  auto tcp = make("tcp", "tcp", "d.example.com:5432");
  auto priv = make("private", "http", "http://192.168.1.10:8080/x");
  auto v6 = make("v6", "tcp", "[::1]:5432");
  auto away = make("away", "tcp", "10.0.0.5:22", "daemon", "laptop");
  auto home = make("home", "tcp", "10.0.0.5:22", "daemon", "db1");
  // The updates land before the first check at T0 + 60, so that check already applies the new
  // rules.
  apiclient::UptimeMonitorInput fix;
  fix.Codes = "200-299";
  uptime().UpdateUptimeMonitor(cx, codes.ID, fix);
  // Clears Codes, so the second update carries only the header assertion.
  fix = {};
  fix.Headers = std::vector<apiclient::HeaderAssertion>{{"Content-Type", "equals", "application/json"}};
  uptime().UpdateUptimeMonitor(cx, header.ID, fix);

  // The target answers, but 301 lies outside 200-299, so the monitor's own rule turns an "up" into
  // down.
  script("http://a.example.com/", behave(T0, "up", 301));
  TargetBehaviour html = behave(T0, "up");
  // Lower case on purpose: the assertion names "Content-Type", and the two must match regardless
  // of case.
  html.Headers = {{"content-type", "text/html"}};
  script("https://b.example.com/", html);
  script("https://c.example.com/", behave(T0, "slow"));
  script("https://d.example.com/", behave(T0, "tls"));
  script("d.example.com:5432", behave(T0, "tls"));  // a tcp probe does no TLS
  at(T0 + 60);

  std::map<std::string, apiclient::UptimeMonitor> by;
  // Indexing by name inserts an empty monitor for a name that is missing, so such a lookup fails
  // its comparison instead of crashing.
  for (const auto& m : uptime().UptimeMonitors(cx)) by[m.Name] = m;
  EXPECT_EQ(by["codes"].LastDetail, "HTTP 301 Moved Permanently: status 301 is not in 200-299");
  EXPECT_EQ(by["codes"].LastCode, 301);
  EXPECT_EQ(by["header"].LastDetail,
            "HTTP 200 OK: header \"Content-Type\" is \"text/html\", want \"application/json\"");
  EXPECT_EQ(by["slow"].LastDetail,
            "Get \"https://c.example.com/\": context deadline exceeded (no answer within 10s)");
  EXPECT_EQ(by["tls"].LastDetail,
            "tls: failed to verify certificate: x509: certificate has expired or is not yet valid");
  EXPECT_EQ(by["tcp"].LastState, "up");
  EXPECT_EQ(by["tcp"].LastDetail, "connected to d.example.com:5432");
  // No script exists for this address; a private target checked from the edge is unreachable by
  // itself. The same holds for the loopback address of v6.
  EXPECT_EQ(by["private"].LastDetail, "dial tcp 192.168.1.10:8080: connect: network is unreachable");
  EXPECT_EQ(by["v6"].LastState, "down");
  // Both monitors watch the same unscripted target; only the daemon differs. laptop is not
  // connected, so its monitor is offline, not down, while db1 is connected and reports up.
  EXPECT_EQ(by["away"].LastState, "offline");
  EXPECT_EQ(by["home"].LastState, "up");
  for (const char* down : {"codes", "header", "slow", "tls", "private", "v6"}) EXPECT_EQ(by[down].LastState, "down") << down;

  // A daemon-origin monitor records nothing while its daemon is away.
  auto series = apiclient::InventoryAPI(c).Uptime(cx, "hour", away.Key);
  ASSERT_EQ(series.Services.size(), 1u);
  EXPECT_FALSE(series.Services[0].UptimePct);
}

TEST_F(ClockTest, PauseEndsTheIncidentAndResumeSchedulesOneIntervalOut) {
  c = client();
  auto m = uptime().CreateUptimeMonitor(cx, http("site", "https://x.example.com/"));
  script("https://x.example.com/", behave(T0, "down"));
  at(T0 + 180);
  // The checks at 60, 120 and 180 have failed by now. Pausing closes the outage at 180, so the 820
  // seconds until the resume add neither checks nor downtime.
  auto p = uptime().PauseUptimeMonitor(cx, m.ID);
  EXPECT_TRUE(p.Paused);
  EXPECT_EQ(p.NextRunAt, 0);
  EXPECT_EQ(p.LastState, "down");  // the last state is kept
  EXPECT_TRUE(uptime().PauseUptimeMonitor(cx, m.ID).Paused);  // idempotent
  at(T0 + 1000);
  auto page = uptime().UptimeOutages(cx, m.ID, 0, 0);
  ASSERT_EQ(page.Outages.size(), 1u);
  EXPECT_EQ(page.Outages[0].EndedAt, T0 + 180);
  EXPECT_EQ(page.Outages[0].Checks, 3);
  auto r = uptime().ResumeUptimeMonitor(cx, m.ID);
  EXPECT_FALSE(r.Paused);
  // One interval after the resume at 1000, not a catch-up of the runs missed while paused.
  EXPECT_EQ(r.NextRunAt, T0 + 1060);
  uptime().DeleteUptimeMonitor(cx, m.ID);
  EXPECT_TRUE(uptime().UptimeMonitors(cx).empty());
  EXPECT_TRUE(errs::is(errs::capture([&] { uptime().PauseUptimeMonitor(cx, m.ID); }), apiclient::ErrNotFound));
}

TEST_F(ClockTest, MonitorsTheConsoleWouldNotKeepAreRefused) {
  c = client();
  uptime().CreateUptimeMonitor(cx, http("site", "https://x.example.com/"));
  // The input is taken by value, so a case can change its own copy between calls.
  auto refusedAs = [&](apiclient::UptimeMonitorInput in, const errs::Error& kind) {
    errs::Error e = errs::capture([&] { uptime().CreateUptimeMonitor(cx, in); });
    EXPECT_TRUE(errs::is(e, kind)) << e.message();
  };
  refusedAs(http("site", "https://y.example.com/"), apiclient::ErrConflict);
  refusedAs(http("bad name", "https://y.example.com/"), apiclient::ErrInvalid);
  refusedAs(http("ftp", "ftp://y.example.com/"), apiclient::ErrInvalid);
  auto tcp = http("db", "db.example.com");
  tcp.Kind = "tcp";
  refusedAs(tcp, apiclient::ErrInvalid);  // no port
  // With the port added, the status codes are the only thing left to refuse: they have no meaning
  // for a tcp monitor.
  tcp.Target = "db.example.com:5432";
  tcp.Codes = "200";
  refusedAs(tcp, apiclient::ErrInvalid);
  auto slow = http("slow", "https://y.example.com/");
  slow.Interval = 29;
  refusedAs(slow, apiclient::ErrInvalid);
  auto daemon = http("d", "https://y.example.com/");
  daemon.Origin = "daemon";
  daemon.OriginDaemon = "nope";
  refusedAs(daemon, apiclient::ErrInvalid);
  auto codes = http("c", "https://y.example.com/");
  codes.Codes = "600";
  refusedAs(codes, apiclient::ErrInvalid);
  // A token that may only read is refused by scope.
  c = client("reader");
  // Reading still works with this token, and the count of one shows that none of the refused
  // creations left a monitor behind.
  EXPECT_EQ(uptime().UptimeMonitors(cx).size(), 1u);
  refusedAs(http("r", "https://y.example.com/"), apiclient::ErrScopeDenied);
}

TEST_F(ClockTest, WatchdogGoesLateDownAndRecoversOnPings) {
  c = client();
  // A ping is expected every 3600 seconds, with 600 seconds of grace between late and down.
  auto w = dogs().CreateWatchdog(cx, {"nightly", 3600, 600, "backups"});
  EXPECT_EQ(w.DisplayStatus, "new");
  EXPECT_EQ(w.Group, "backups");
  // rfind with position 0 is a prefix test. The URL is a path, which ping() requests from the
  // server's base URL.
  ASSERT_EQ(w.PingURL.rfind("/w/", 0), 0u);
  at(T0 + 10 * 3600);
  EXPECT_EQ(dogs().Watchdogs(cx).at(0).DisplayStatus, "new");  // a new one never alerts

  EXPECT_EQ(ping(w.PingURL), 200);
  auto up = dogs().Watchdogs(cx).at(0);
  EXPECT_EQ(up.DisplayStatus, "up");
  EXPECT_EQ(up.LastPing, T0 + 10 * 3600);
  EXPECT_EQ(up.LateAt, T0 + 11 * 3600);
  EXPECT_EQ(up.DownAt, T0 + 11 * 3600 + 600);
  at(T0 + 11 * 3600 + 1);
  EXPECT_EQ(dogs().Watchdogs(cx).at(0).DisplayStatus, "late");
  at(T0 + 12 * 3600);
  auto down = dogs().Watchdogs(cx).at(0);
  EXPECT_EQ(down.DisplayStatus, "down");
  // Down counts from the missed deadline, 11 h + 600 s, not from the moment someone looked at 12
  // h.
  EXPECT_EQ(down.DownSince, T0 + 11 * 3600 + 600);
  EXPECT_EQ(ping(w.PingURL, "/start"), 200);  // a start does not recover
  EXPECT_EQ(dogs().Watchdogs(cx).at(0).DisplayStatus, "down");
  at(T0 + 12 * 3600 + 90);
  EXPECT_EQ(ping(w.PingURL), 200);
  auto back = dogs().Watchdogs(cx).at(0);
  EXPECT_EQ(back.DisplayStatus, "up");
  ASSERT_TRUE(back.LastDuration);
  // The time from the /start at 12 h to the plain ping 90 seconds later; a plain ping ends the run
  // and recovers the watchdog.
  EXPECT_EQ(*back.LastDuration, 90);

  // A run that starts and never ends stalls; a /fail is down at once.
  EXPECT_EQ(ping(w.PingURL, "/start"), 200);
  EXPECT_EQ(dogs().Watchdogs(cx).at(0).DisplayStatus, "started");
  at(T0 + 14 * 3600);
  EXPECT_EQ(ping(w.PingURL), 200);
  at(T0 + 14 * 3600 + 60);
  EXPECT_EQ(ping(w.PingURL, "/fail"), 200);
  auto h = dogs().WatchdogHistory(cx, w.ID, "day");
  ASSERT_EQ(h.Outages.size(), 3u);
  EXPECT_EQ(h.Outages[0].Cause, "down_fail");
  EXPECT_TRUE(h.Outages[0].Ongoing);
  EXPECT_EQ(h.Outages[1].Cause, "down_stall");
  // The stall deadline runs from the /start at 12 h + 90 s: period plus grace later, at 13 h + 690
  // s. The ping at 14 h ends that outage.
  EXPECT_EQ(h.Outages[1].Start, T0 + 12 * 3600 + 90 + 3600 + 600);
  EXPECT_EQ(h.Outages[2].Cause, "down_silent");
  // From 11 h + 600 s to the recovery at 12 h + 90 s: 3090 seconds.
  EXPECT_EQ(h.Outages[2].Duration, 3600 - 600 + 90);
  EXPECT_EQ(h.Buckets.size(), 24u);
  EXPECT_EQ(h.BucketSeconds, 3600);
  // Before the first ping there is no data; after it the record adds up.
  int64_t covered = 0;
  for (const auto& b : h.Buckets) covered += b.Up + b.Down + b.NoData;
  // Up, down and no-data seconds together fill the whole day, so time before the first ping is
  // accounted for without counting as uptime or downtime.
  EXPECT_EQ(covered, 24 * 3600);
  ASSERT_TRUE(h.Uptime);
  EXPECT_LT(*h.Uptime, 100);

  EXPECT_EQ(ping("/w/nope"), 404);
  EXPECT_EQ(dogs().WatchdogHistory(cx, w.ID, "month").Buckets.size(), 30u);
  EXPECT_TRUE(errs::is(errs::capture([&] { dogs().WatchdogHistory(cx, w.ID, "year"); }), apiclient::ErrInvalid));
}

TEST_F(ClockTest, PausedWatchdogKeepsQuietAndResumeRestartsTheClock) {
  c = client();
  // With zero grace the late and down deadlines coincide, at T0 + 3600 after the ping at T0.
  auto w = dogs().CreateWatchdog(cx, {"sync", 3600, 0, ""});
  ping(w.PingURL);
  at(T0 + 7200);  // down_silent since T0 + 3600
  auto paused = dogs().PauseWatchdog(cx, w.ID);
  EXPECT_EQ(paused.DisplayStatus, "paused");
  at(T0 + 30000);
  EXPECT_EQ(ping(w.PingURL), 200);  // the URL keeps working
  EXPECT_EQ(dogs().Watchdogs(cx).at(0).DisplayStatus, "paused");
  auto resumed = dogs().ResumeWatchdog(cx, w.ID);
  EXPECT_EQ(resumed.DisplayStatus, "up");
  // The new deadline is a full period after 30000, so the long pause does not make the watchdog
  // down on resume.
  EXPECT_EQ(resumed.DownAt, T0 + 30000 + 3600);
  auto h = dogs().WatchdogHistory(cx, w.ID, "day");
  ASSERT_EQ(h.Outages.size(), 1u);
  // The pause itself closed the outage at 7200, and the paused stretch opened no other.
  EXPECT_EQ(h.Outages[0].EndedAt, T0 + 7200);

  apiclient::WatchdogPatch p;
  p.Group = "ops";
  p.Grace = 0;
  EXPECT_EQ(dogs().UpdateWatchdog(cx, w.ID, p).Group, "ops");
  auto dup = dogs().CreateWatchdog(cx, {"other", 3600, 60, ""});
  // Drops the group and grace of the earlier patch, so only the name is sent and the clash with
  // "sync" is what gets refused.
  p = {};
  p.Name = "sync";
  EXPECT_TRUE(errs::is(errs::capture([&] { dogs().UpdateWatchdog(cx, dup.ID, p); }), apiclient::ErrConflict));
  EXPECT_TRUE(errs::is(errs::capture([&] { dogs().CreateWatchdog(cx, {"Upper", 3600, 60, ""}); }), apiclient::ErrInvalid));
  EXPECT_TRUE(errs::is(errs::capture([&] { dogs().CreateWatchdog(cx, {"fast", 1, 60, ""}); }), apiclient::ErrInvalid));
  dogs().DeleteWatchdog(cx, w.ID);
  // Unlike a pause, which still answers 200, deletion retires the ping URL.
  EXPECT_EQ(ping(w.PingURL), 404);
}

}  // namespace
}  // namespace devconsole
