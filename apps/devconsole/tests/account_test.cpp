/*
 * Tests the emulator's account model in process, with no server: the topology it derives, limits,
 * uptime buckets, validation, loading from JSON and generated accounts. Many tests start from the
 * demo account on a pinned clock, so times and states can be compared exactly. The usual path is
 * to edit the Account's public lists, call topology(), and look up hosts and apps in the result
 * with the two helpers below. A topology is a snapshot: after a later edit or settle(), a new one
 * has to be taken to see the effect.
 */
#include "devconsole/account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "devconsole/seed.h"
#include "errs/error.h"

namespace devconsole {
namespace {

constexpr int64_t now = 1'800'000'000;  // a fixed clock: 2027-01-15T08:00:00Z

// The reference points into t, so the topology must be kept in a named variable for as long as the
// result is used; passing a.topology() directly would leave it dangling after the statement. An
// unknown name throws, which gtest reports as a failed test, so callers need no null check.
const apiclient::Daemon& daemon(const apiclient::Topology& t, std::string_view name) {
  for (const auto& d : t.Daemons) {
    if (d.Name == name) return d;
  }
  throw std::runtime_error("no daemon " + std::string(name));
}

// Absence is a result the tests check for, such as a pending export, so this returns null where
// daemon() throws. The pointer is valid only while the topology that holds d lives.
const apiclient::App* app(const apiclient::Daemon& d, std::string_view name) {
  for (const auto& a : d.Apps) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

Account demo() {
  Account a = demoAccount(now);
  // The account keeps its own clock besides the time given to the seed. Both must be the same
  // second, or GeneratedAt would not match the constant expected below.
  a.Clock = now;
  return a;
}

TEST(Formats, RFC3339AndTheZeroTime) {
  EXPECT_EQ(formatRFC3339(now), "2027-01-15T08:00:00Z");
  // Zero seconds means "no time" and is written as year 1, not as 1970. The never-seen host
  // "alice/pi" is recognised by this same string.
  EXPECT_EQ(formatRFC3339(0), "0001-01-01T00:00:00Z");
}

TEST(DemoAccount, CoversEveryListingCase) {
  Account a = demo();
  ASSERT_NO_THROW(a.validate());
  auto t = a.topology();
  EXPECT_EQ(t.GeneratedAt, "2027-01-15T08:00:00Z");

  size_t online = std::count_if(t.Daemons.begin(), t.Daemons.end(), [](const auto& d) { return d.Online(); });
  EXPECT_GE(online, 2u);
  EXPECT_GE(t.Daemons.size() - online, 2u);
  const auto& never = daemon(t, "alice/pi");
  EXPECT_EQ(never.LastSeen, "0001-01-01T00:00:00Z");
  EXPECT_FALSE(never.Online());

  // Each flag is raised by one matching record on whichever host has it. Seed records can
  // therefore be renamed or moved freely, but removing the last example of a kind fails the test.
  bool ipv6 = false, localPath = false, udp = false, proxyWithError = false, noProto = false, pendingPort = false;
  bool gwActive = false, gwError = false, pendingGw = false, pendingExport = false, containerPorts = false;
  std::set<std::string> siteStates;
  for (const auto& d : t.Daemons) {
    for (const auto& ap : d.Apps) {
      // A colon marks an IPv6 literal: host names and IPv4 addresses have none, and the port is
      // kept apart in LocalPort.
      ipv6 |= ap.LocalHost.find(':') != std::string::npos;
      localPath |= !ap.LocalPath.empty();
      udp |= ap.Protocol == "udp";
      proxyWithError |= ap.Kind == "proxy" && !ap.Error.empty() && !ap.Upstream.empty();
    }
    for (const auto& p : d.ProxyPorts) noProto |= p.Proto.empty();
    pendingPort |= !d.PendingAssigned.empty();
    for (const auto& g : d.GatewayPorts) {
      // State alone is not enough here: the listing also needs an active gateway that carries
      // traffic figures.
      gwActive |= g.State == "active" && g.Stats.has_value();
      gwError |= g.State == "error" && !g.Error.empty();
    }
    pendingGw |= !d.PendingGateways.empty();
    pendingExport |= !d.PendingExports.empty();
    for (const auto& c : d.Containers) containerPorts |= !c.Ports.empty();
    for (const auto& w : d.WebSites) siteStates.insert(w.State);
  }
  EXPECT_TRUE(ipv6 && localPath && udp && proxyWithError && noProto && pendingPort);
  EXPECT_TRUE(gwActive && gwError && pendingGw && pendingExport && containerPorts);
  EXPECT_TRUE(siteStates.count("active") && siteStates.count("pending") && siteStates.count("error"));

  auto longReport = std::find_if(a.Reports.begin(), a.Reports.end(), [](const auto& r) {
    return r.Detail.size() > 60 && r.Detail.find('\n') != std::string::npos;
  });
  EXPECT_NE(longReport, a.Reports.end());
}

TEST(Topology, ExportsShowAsAppsOncePendingEndsAndRoutesFollowPublicHosts) {
  Account a = demo();
  auto t = a.topology();
  // Applied container export: an app of its host with a routed hostname.
  const auto* grafana = app(daemon(t, "alice/web1"), "grafana");
  ASSERT_NE(grafana, nullptr);
  EXPECT_EQ(grafana->Source, "console");
  EXPECT_EQ(grafana->PublicHost, "grafana-web1-alice.halvane.test");
  EXPECT_EQ(grafana->LocalHost, "grafana");
  EXPECT_EQ(grafana->LocalPort, 3000);
  // A proxy export on a host whose switch is off stays pending although
  // applied.
  const auto& gw2 = daemon(t, "alice/gw2");
  EXPECT_EQ(app(gw2, "intranet"), nullptr);
  ASSERT_EQ(gw2.PendingExports.size(), 1u);
  EXPECT_EQ(gw2.PendingExports[0].Name, "intranet");

  std::set<std::string> routed;
  for (const auto& r : t.Routes) {
    routed.insert(r.Host);
    // Checks the link from route to app in both directions: the named host and app must exist, and
    // the app must carry the very hostname that is routed.
    const auto* ap = app(daemon(t, r.Daemon), r.App);
    ASSERT_NE(ap, nullptr) << r.Host;
    EXPECT_EQ(ap->PublicHost, r.Host);
  }
  EXPECT_TRUE(routed.count("grafana-web1-alice.halvane.test"));
  // A taken-down hostname keeps its app but loses its route.
  EXPECT_NE(app(daemon(t, "alice/gw"), "legacy"), nullptr);
  EXPECT_FALSE(routed.count("legacy-gw-alice.halvane.test"));
}

TEST(Topology, SettleAppliesWhatOnlineHostsCanApply) {
  Account a = demo();
  apiclient::Export e;
  e.Daemon = "alice/db1";
  e.Name = "adminer";
  e.Host = "127.0.0.1";
  e.Port = 8081;
  e.Proto = "http";
  // Both records go straight into the account's lists with their second field false. The export is
  // then held back from the host's apps until settle() runs.
  a.Exports.push_back({e, false, ""});
  a.Gateways.push_back({apiclient::Gateway{"alice/gw", 9000, "tcp", "alice/db1/postgres"}, false, "", "", {}});
  auto before = a.topology();
  EXPECT_EQ(app(daemon(before, "alice/db1"), "adminer"), nullptr);

  a.settle();
  auto t = a.topology();
  EXPECT_NE(app(daemon(t, "alice/db1"), "adminer"), nullptr);
  EXPECT_TRUE(daemon(t, "alice/db1").PendingAssigned.empty());
  EXPECT_TRUE(daemon(t, "alice/gw").PendingGateways.empty());
  auto gw = daemon(t, "alice/gw").GatewayPorts;
  EXPECT_TRUE(std::any_of(gw.begin(), gw.end(), [](const auto& g) { return g.Port == 9000 && g.State == "active"; }));
  // Offline hosts and switched-off proxies keep theirs pending.
  EXPECT_FALSE(daemon(t, "alice/laptop").PendingExports.empty());
  EXPECT_FALSE(daemon(t, "alice/laptop").PendingAssigned.empty());
  EXPECT_FALSE(daemon(t, "alice/gw2").PendingExports.empty());
}

TEST(Limits, CountWhatTheUserOwns) {
  Account a = demo();
  auto l = a.limits("alice");
  EXPECT_EQ(l.Used.at("daemons"), 7);  // bob/vm1 is not alice's
  EXPECT_EQ(l.Used.at("exports"), 7);
  // Quotas hold raw JSON text, so the comparison is with the string "10", not a number.
  EXPECT_EQ(l.Quotas.at("daemons").text, "10");
  EXPECT_EQ(a.limits("bob").Used.at("daemons"), 1);
}

// Worked numbers: an hour in 12 buckets of 300 seconds, with one probe a minute, gives 5 samples a
// bucket and 60 in all. Ten minutes down and five offline leave 60 - 10 - 5 = 45 up. Probing began
// 90 minutes ago, before the window opens, so no sample is unknown.
TEST(Uptime, BucketsCountProbesByOutcome) {
  Account a;
  a.Clock = now;
  // Probed for the last 90 minutes; down from 30 to 20 minutes ago, offline
  // for the last 5 minutes and still.
  a.Probes = {{"u/h/web", now - 90 * 60, 10, {{now - 30 * 60, now - 20 * 60, "down"}, {now - 5 * 60, 0, "offline"}}},
              {"u/h/db", now + 60, 0, {}},  // not probed yet
              {"u/other/x", now - 86400, 0, {}}};
  auto u = a.uptime("hour", "u/h/web");
  EXPECT_EQ(u.Buckets, 12);
  EXPECT_EQ(u.BucketSeconds, 300);
  EXPECT_EQ(u.End, now);
  ASSERT_EQ(u.Services.size(), 1u);
  const auto& s = u.Services[0].Samples;
  ASSERT_EQ(s.size(), 12u);
  int64_t up = 0, down = 0, offline = 0;
  for (const auto& b : s) {
    EXPECT_EQ(b.Up + b.Down + b.Offline + b.Unknown, 5);
    up += b.Up;
    down += b.Down;
    offline += b.Offline;
  }
  EXPECT_EQ(down, 10);
  EXPECT_EQ(offline, 5);
  EXPECT_EQ(up, 45);
  // The offline span has end 0, meaning it is still open, so it runs up to now and fills exactly
  // the last five-minute bucket.
  EXPECT_EQ(s.back().Offline, 5);
  EXPECT_EQ(s.back().LatencyMS, 0);  // no probe found it up
  // 45 / 55 is 81.818..., rounded to two decimals. The denominator is 45 up plus 10 down; offline
  // samples are left out.
  EXPECT_DOUBLE_EQ(*u.Services[0].UptimePct, 81.82);  // 45 of 55 decided probes

  // A host name selects its apps; an app never probed has no percentage.
  auto host = a.uptime("day", "u/h");
  ASSERT_EQ(host.Services.size(), 2u);
  // Services follow the order of the Probes list, not the alphabet, so index 1 is "u/h/db". Its
  // probing starts a minute after now, which leaves nothing to divide by.
  EXPECT_FALSE(host.Services[1].UptimePct.has_value());
  EXPECT_EQ(a.uptime("week", "").Services.size(), 3u);
  // Seven days in 28 samples makes six hours each.
  EXPECT_EQ(a.uptime("week", "").Services[0].Samples.size(), 28u);
  // An unknown app gives an empty list, while an unknown window on the next line is an error.
  EXPECT_TRUE(a.uptime("day", "u/h/nothing").Services.empty());
  EXPECT_THROW(a.uptime("month", ""), errs::Failure);
}

TEST(Validate, RefusesDanglingAndMalformedNames) {
  struct Case {
    const char* name;
    void (*spoil)(Account&);
  };
  const Case cases[] = {
      {"bad host name", [](Account& a) { a.Hosts[0].Name = "web1"; }},
      {"duplicate host", [](Account& a) { a.Hosts.push_back(a.Hosts[0]); }},
      {"export on unknown host", [](Account& a) { a.Exports[0].Spec.Daemon = "alice/nope"; }},
      {"proxy port on unknown host", [](Account& a) { a.ProxyPorts[0].Daemon = "carol/x"; }},
      {"gateway on a non-gateway host", [](Account& a) { a.Gateways[0].Spec.Daemon = "alice/web1"; }},
      {"probe of a host", [](Account& a) { a.Probes[0].Target = "alice/web1"; }},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so one case's damage cannot make another throw. That the
    // unspoiled demo account passes validate() is checked in DemoAccount.
    Account a = demo();
    c.spoil(a);
    EXPECT_THROW(a.validate(), errs::Failure) << c.name;
  }
}

TEST(LoadAccount, ReadsWhatDumpWrites) {
  Account a = demo();
  std::string path = ::testing::TempDir() + "/devconsole-account.json";
  {
    // The inner block closes the stream, and so flushes it, before loadAccount opens the same
    // path.
    std::ofstream f(path);
    f << jsonio::encodeIndent(a);
  }
  Account b = loadAccount(path);
  // Accounts are compared through their compact encoding, so the indentation of the file plays no
  // part.
  EXPECT_EQ(jsonio::encode(b), jsonio::encode(a));
  EXPECT_EQ(jsonio::encode(b.topology()), jsonio::encode(a.topology()));

  {
    // Opening the path again truncates it, so nothing of the first account remains.
    std::ofstream f(path);
    f << R"({"username":"x","hosts":[{"name":"x/a"},{"name":"x/a"}]})";
  }
  try {
    loadAccount(path);
    FAIL() << "duplicate hosts accepted";
  } catch (const errs::Failure& f) {
    EXPECT_NE(f.error().message().find(path + ": host \"x/a\" is listed twice"), std::string::npos)
        << f.error().message();
  }
  std::remove(path.c_str());
  // With the file gone, the same call checks that a missing file raises the same exception type as
  // bad content.
  EXPECT_THROW(loadAccount(path), errs::Failure);
}

TEST(Generate, ParsesSizesAndRefusesTheRest) {
  auto s = parseGenerateSpec("hosts=5000,apps=50000");
  EXPECT_EQ(s.hosts, 5000);
  EXPECT_EQ(s.apps, 50000);
  EXPECT_EQ(parseGenerateSpec("hosts=3").apps, 0);
  // Hosts is required and must be a number of at least 1, unknown keys are refused, and there is
  // an upper limit: 5000 passes above, ten million does not.
  for (const char* bad : {"", "apps=5", "hosts=0", "hosts=-1", "hosts=x", "hosts=", "hosts=1,cats=2", "hosts=10000000"}) {
    EXPECT_THROW(parseGenerateSpec(bad), errs::Failure) << bad;
  }
}

TEST(Generate, SpreadsAppsOverHostsDeterministically) {
  Account a = generatedAccount({30, 100}, now);
  ASSERT_NO_THROW(a.validate());
  auto t = a.topology();
  ASSERT_EQ(t.Daemons.size(), 30u);
  size_t apps = 0, online = 0;
  for (const auto& d : t.Daemons) {
    apps += d.Apps.size();
    // Online() is a bool and adds 0 or 1.
    online += d.Online();
  }
  EXPECT_EQ(apps, 100u);
  EXPECT_EQ(online, 20u);
  EXPECT_FALSE(t.Routes.empty());
  // Equal arguments must give byte-identical accounts; a random value or the wall clock in the
  // generator would fail here.
  EXPECT_EQ(jsonio::encode(generatedAccount({30, 100}, now)), jsonio::encode(a));
}

// The other listings get records only when asked, so the benchmark's
// hosts-and-apps account stays what it was.
TEST(Generate, FillsTheOtherListingsOnRequest) {
  // The counts from containers to folders are all different, so a key that fills the wrong listing
  // cannot pass unnoticed.
  GenerateSpec s = parseGenerateSpec(
      "hosts=4,apps=4,containers=5,exports=6,gateways=7,domains=8,watchdogs=9,monitors=10,signals=11,sources=12,"
      "folders=13");
  Account a = generatedAccount(s, now);
  ASSERT_NO_THROW(a.validate());
  // Containers belong to hosts, so their total has to be summed; the other listings asked for here
  // hang off the account itself.
  size_t containers = 0;
  for (const auto& h : a.Hosts) containers += h.Containers.size();
  EXPECT_EQ(containers, 5u);
  EXPECT_EQ(a.Exports.size(), 6u);
  EXPECT_EQ(a.Gateways.size(), 7u);
  EXPECT_EQ(a.Domains.Claims.size(), 8u);
  EXPECT_EQ(a.Watchdogs.List.size(), 9u);
  EXPECT_EQ(a.Uptime.Monitors.size(), 10u);
  EXPECT_EQ(a.Signals.Signals.size(), 11u);
  EXPECT_EQ(a.Signals.Sources.size(), 12u);
  EXPECT_EQ(a.Folders.Declared.size(), 13u);
  EXPECT_EQ(jsonio::encode(generatedAccount(s, now)), jsonio::encode(a));
  Account plain = generatedAccount({30, 100}, now);
  EXPECT_TRUE(plain.Exports.empty() && plain.Gateways.empty() && plain.Watchdogs.List.empty() &&
              plain.Signals.Signals.empty() && plain.Domains.Claims.empty());
}

}  // namespace
}  // namespace devconsole
