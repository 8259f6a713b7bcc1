/*
 * Holds the emulated account's behaviour over its plain lists of hosts, exports, ports and probes.
 * The topology, limits and uptime views are computed afresh on each call and change nothing, while
 * tick moves the clock-driven parts forward and settle turns pending requests into applied ones.
 * The views show the state as it stands, so a change appears as applied only after settle has run.
 * Times come from now(), which makes a fixed Clock give repeatable answers. loadAccount validates
 * what it reads, so that entries on hosts refer to ones that exist.
 */
#include "devconsole/account.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/core.h>

#include "errs/error.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace devconsole {

using apiclient::App;
using apiclient::Daemon;

// A Clock of 0 means real time; any other value is returned as it is, so time stands still until
// someone changes it.
int64_t Account::now() const {
  if (Clock != 0) return Clock;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string formatRFC3339(int64_t unixSeconds) {
  // Zero stands for "no time" and is written as the year 1 zero time rather than as 1970, which
  // would look like a real date.
  if (unixSeconds == 0) return "0001-01-01T00:00:00Z";
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The pointer leads into Hosts, so it is good only until a host is added or removed. Returns null
// for an unknown name.
Host* Account::findHost(std::string_view name) {
  for (auto& h : Hosts) {
    if (h.Name == name) return &h;
  }
  return nullptr;
}

// The non-const overload only reads, so the cast modifies nothing, and the result is const again
// for the caller.
const Host* Account::findHost(std::string_view name) const { return const_cast<Account*>(this)->findHost(name); }

std::string Account::exportHostname(const apiclient::Export& e) const {
  // username/daemon -> app-daemon-username.domain: unique per app and a
  // single DNS label under the shared domain.
  auto slash = e.Daemon.find('/');
  // For export blog on alice/web the label is blog-web-alice. A name without a slash is taken as
  // the daemon and leaves the user part empty.
  std::string user = slash == std::string::npos ? std::string() : e.Daemon.substr(0, slash);
  std::string daemon = slash == std::string::npos ? e.Daemon : e.Daemon.substr(slash + 1);
  return fmt::format("{}-{}-{}.{}", e.Name, daemon, user, Info.Domain);
}

namespace {

// An applied proxy export counts as pending again while its host has the proxy turned off. Applied
// itself is not cleared, so it returns to the app list as soon as the proxy is back on.
bool exportPending(const ManagedExport& m, const Host& h) {
  if (!m.Applied) return true;
  return m.Spec.Kind == "proxy" && !h.ProxyEnabled;
}

App appOfExport(const Account& a, const ManagedExport& m) {
  const auto& e = m.Spec;
  App app;
  app.Name = e.Name;
  app.Protocol = e.Proto;
  app.Source = "console";
  app.Auth = e.Auth;
  if (e.Kind == "proxy") {
    app.Kind = "proxy";
    app.Upstream = e.Upstream;
    app.Error = m.Error;
  } else {
    // The container name wins, then an explicit host, then loopback.
    app.LocalHost = !e.Container.empty() ? e.Container : (!e.Host.empty() ? e.Host : "127.0.0.1");
    app.LocalPort = e.Port;
  }
  // PublicHost stays empty for private or non-HTTP exports, and topology uses that to decide which
  // apps get a route.
  if (e.Public && e.Proto == "http") app.PublicHost = a.exportHostname(e);
  return app;
}

}  // namespace

// Works in three steps that must keep this order: copy each host, attach the exports, ports and
// gateways configured on it, then build routes from the completed app lists. Routes thus cover
// both apps the host reports and those added from exports.
apiclient::Topology Account::topology() const {
  apiclient::Topology t;
  t.Version = Info.Version;
  t.Domain = Info.Domain;
  t.GeneratedAt = formatRFC3339(now());

  // Maps a host name to its position in t.Daemons. The keys are views into the names in Hosts,
  // which do not change during the call. No daemon is added after the next loop, so the pointers
  // daemonOf returns stay good.
  std::map<std::string_view, size_t> index;
  t.Daemons.reserve(Hosts.size());
  for (const auto& h : Hosts) {
    index[h.Name] = t.Daemons.size();
    Daemon d;
    d.Name = h.Name;
    d.Version = h.Version;
    d.OS = h.OS;
    d.Arch = h.Arch;
    d.QuillonVersion = h.QuillonVersion;
    d.RemoteAddr = h.RemoteAddr;
    d.ConnectedAt = h.ConnectedAt;
    d.LastSeen = h.LastSeen;
    d.Apps = h.Apps;
    d.ProxyPorts = h.ProxyPorts;
    d.Direct = h.Direct;
    d.Containers = h.Containers;
    d.GatewayCapable = h.GatewayCapable;
    d.EntrypointCapable = h.EntrypointCapable;
    d.WebCapable = h.WebCapable;
    d.WebError = h.WebError;
    d.WebSites = h.WebSites;
    d.ProxyEnabled = h.ProxyEnabled;
    d.WebConfigured = h.WebConfigured;
    d.WebOff = h.WebOff;
    d.QuillonCapable = h.QuillonCapable;
    d.UpdateCapable = h.UpdateCapable;
    d.UpdateTarget = h.UpdateTarget;
    d.UpdatePin = h.UpdatePin;
    d.AutoUpdate = h.AutoUpdate;
    d.Update = h.Update;
    t.Daemons.push_back(std::move(d));
  }
  auto daemonOf = [&](const std::string& name) -> Daemon* {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &t.Daemons[it->second];
  };

  for (const auto& m : Exports) {
    Daemon* d = daemonOf(m.Spec.Daemon);
    if (!d) continue;
    // findHost cannot give null here: daemonOf found the name in an index built from the same
    // Hosts.
    if (exportPending(m, *findHost(m.Spec.Daemon))) {
      d->PendingExports.push_back(m.Spec);
    } else {
      d->Apps.push_back(appOfExport(*this, m));
    }
  }
  for (const auto& p : ProxyPorts) {
    Daemon* d = daemonOf(p.Daemon);
    if (!d) continue;
    // Traffic figures are shown only for a bound port; a pending one carries none, even if the
    // record has some.
    apiclient::ProxyPort pp{p.Listen, p.Target, p.Proto, "console", p.Bound ? p.Stats : std::nullopt};
    (p.Bound ? d->ProxyPorts : d->PendingAssigned).push_back(std::move(pp));
  }
  for (const auto& g : Gateways) {
    Daemon* d = daemonOf(g.Spec.Daemon);
    if (!d) continue;
    if (g.Applied) {
      d->GatewayPorts.push_back({g.Spec.Port, g.Spec.Proto, g.Spec.Target, g.State, g.Error, g.Stats});
    } else {
      d->PendingGateways.push_back(g.Spec);
    }
  }

  std::set<std::string_view> down;
  for (const auto& td : Takedowns) down.insert(td.Host);
  for (const auto& d : t.Daemons) {
    for (const auto& app : d.Apps) {
      // A taken down app stays in its host's list with its hostname; only the route is withheld.
      if (app.PublicHost.empty() || down.count(app.PublicHost)) continue;
      t.Routes.push_back({app.PublicHost, d.Name, app.Name});
    }
  }
  return t;
}

apiclient::Limits Account::limits(const std::string& username) const {
  apiclient::Limits l;
  l.Username = username;
  l.Quotas = Quotas;
  // The slash keeps users with a common beginning apart: "ann/" matches ann/web but not anna/web.
  auto owned = [&](std::string_view daemon) { return strs::hasPrefix(daemon, username + "/"); };
  auto count = [&](const auto& list, auto daemonOf) {
    return static_cast<int64_t>(std::count_if(list.begin(), list.end(), [&](const auto& x) { return owned(daemonOf(x)); }));
  };
  // The lambdas name string_view as their return type so that each yields a view of the element's
  // field; plain deduction would copy the string for every element. Pending entries count towards
  // usage like applied ones.
  l.Used["daemons"] = count(Hosts, [](const Host& h) -> std::string_view { return h.Name; });
  l.Used["exports"] = count(Exports, [](const ManagedExport& m) -> std::string_view { return m.Spec.Daemon; });
  l.Used["proxy_ports"] = count(ProxyPorts, [](const AssignedProxyPort& p) -> std::string_view { return p.Daemon; });
  l.Used["gateways"] = count(Gateways, [](const ManagedGateway& g) -> std::string_view { return g.Spec.Daemon; });
  // Viewers and grants are charged to the owner of the shared target, not to the person who
  // receives access.
  l.Used["viewers"] = count(Viewers, [](const apiclient::AppViewer& v) -> std::string_view { return v.Target; });
  l.Used["grants"] = count(Grants, [](const apiclient::Grant& g) -> std::string_view { return g.Target; });
  l.Used["domains"] = std::count_if(Domains.Claims.begin(), Domains.Claims.end(),
                                    [&](const Claim& c) { return c.Record.Owner == username; });
  // Monitors and watchdogs belong to the account, not to one user.
  l.Used["uptime_monitors"] = static_cast<int64_t>(Uptime.Monitors.size());
  l.Used["watchdogs"] = static_cast<int64_t>(Watchdogs.List.size());
  return l;
}

namespace {

constexpr int64_t probeEvery = 60;

// C++ division truncates towards zero, so one is taken off when the result is inexact and the
// signs differ: -7 / 60 gives 0, and floorDiv gives -1. b must not be 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Probe instants (multiples of probeEvery) in [from, to).
int64_t probesIn(int64_t from, int64_t to) {
  if (to <= from) return 0;
  // Counts the multiples below to, less those below from. For [60, 180) that is 3 - 1 = 2, the
  // probes at 60 and 120. As the end is excluded, neighbouring buckets never count the same probe
  // twice.
  return ceilDiv(to, probeEvery) - ceilDiv(from, probeEvery);
}

struct WindowShape {
  int64_t buckets, seconds;
};

// Each pair multiplies to the window's length, as 28 buckets of 21600 seconds make 604800, or
// seven days. The widths are also multiples of probeEvery, so full buckets in one window hold
// equal numbers of probes. An unknown name raises an error.
WindowShape windowShape(std::string_view w) {
  if (w == "hour") return {12, 300};
  if (w == "day") return {24, 3600};
  if (w == "week") return {28, 21600};
  errs::raisef("unknown window {}: use hour, day or week", strs::quote(w));
}

}  // namespace

apiclient::Uptime Account::uptime(std::string_view window, std::string_view target) const {
  WindowShape shape = windowShape(window);
  apiclient::Uptime u;
  u.Window = std::string(window);
  u.Buckets = shape.buckets;
  u.BucketSeconds = shape.seconds;
  int64_t t = now();
  // Rounded down to a probe instant, so at 1000 the window ends at 960. The end is exclusive: the
  // probe at 960 itself is not counted yet.
  u.End = floorDiv(t, probeEvery) * probeEvery;
  int64_t start = u.End - shape.buckets * shape.seconds;

  auto wanted = [&](const std::string& svc) {
    if (target.empty() || svc == target) return true;
    // A host name selects all of its apps.
    return std::count(target.begin(), target.end(), '/') == 1 && strs::hasPrefix(svc, std::string(target) + "/");
  };
  for (const auto& p : Probes) {
    if (!wanted(p.Target)) continue;
    apiclient::UptimeService s;
    s.Target = p.Target;
    int64_t up = 0, down = 0;
    for (int64_t i = 0; i < shape.buckets; ++i) {
      // Time before the service existed is cut off. For a bucket wholly before Since, from lies
      // past to and probesIn returns 0, so the bucket is still emitted but empty.
      int64_t from = std::max(start + i * shape.seconds, p.Since);
      int64_t to = start + (i + 1) * shape.seconds;
      apiclient::UptimeBucket b;
      int64_t total = probesIn(from, to);
      int64_t notUp = 0;
      for (const auto& o : p.Outages) {
        // An ongoing outage is taken to reach the end of the bucket.
        int64_t end = o.End == 0 ? to : o.End;
        int64_t n = probesIn(std::max(from, o.Start), std::min(to, end));
        if (n <= 0) continue;
        notUp += n;
        if (o.Kind == "down") {
          b.Down += n;
        } else if (o.Kind == "offline") {
          b.Offline += n;
        } else {
          b.Unknown += n;
        }
      }
      // Overlapping outages each add their probes to notUp, so the sum can exceed the total; the
      // clamp stops Up from going negative.
      b.Up = std::max<int64_t>(0, total - notUp);
      // A little deterministic jitter keeps latency graphs from looking flat.
      if (b.Up > 0 && p.LatencyMS > 0) b.LatencyMS = p.LatencyMS + (i * 7) % 5;
      up += b.Up;
      down += b.Down;
      s.Samples.push_back(b);
    }
    // Rounded to two decimals: 1439 up and 1 down gives 99.93. Offline and unknown probes count
    // neither way, and with no up or down samples the field keeps its default.
    if (up + down > 0) s.UptimePct = std::round(10000.0 * static_cast<double>(up) / static_cast<double>(up + down)) / 100;
    u.Services.push_back(std::move(s));
  }
  // Monitors match by their exact key only; a host name, which selects all of its apps above, does
  // not select them.
  for (const auto& m : Uptime.Monitors) {
    if (target.empty() || m.Spec.Key == target) u.Services.push_back(Uptime.series(m, start, shape.buckets, shape.seconds));
  }
  return u;
}

// The clock is read once so that all three parts advance to the same instant.
void Account::tick() {
  int64_t t = now();
  Uptime.advance(*this, t);
  Watchdogs.advance(t);
  Signals.expire(t);
}

// Plays the hosts' part in taking up configuration: whatever waits on an online host becomes
// applied if the host can serve it. It only moves entries forward, never back to pending, so
// repeating it is harmless and entries on offline hosts wait for a later call.
void Account::settle() {
  auto onlineHost = [&](const std::string& name) {
    const Host* h = findHost(name);
    return h && h->online() ? h : nullptr;
  };
  for (auto& m : Exports) {
    const Host* h = onlineHost(m.Spec.Daemon);
    if (!h || m.Applied) continue;
    if (m.Spec.Kind == "proxy" && !h->ProxyEnabled) continue;
    // A host cannot serve a container it does not report.
    if (!m.Spec.Container.empty() && std::none_of(h->Containers.begin(), h->Containers.end(),
                                                  [&](const auto& ct) { return ct.Name == m.Spec.Container; })) {
      continue;
    }
    m.Applied = true;
  }
  for (auto& p : ProxyPorts) {
    if (onlineHost(p.Daemon)) p.Bound = true;
  }
  for (auto& g : Gateways) {
    if (g.Applied || !onlineHost(g.Spec.Daemon)) continue;
    g.Applied = true;
    g.State = "active";
  }
}

void Account::audit(std::string action, std::string detail) {
  // Continues from the last entry's ID, so the list must stay in ascending order; an empty log
  // starts at 1.
  int64_t id = Audit.empty() ? 1 : Audit.back().ID + 1;
  Audit.push_back({id, std::move(action), std::move(detail), now()});
}

// Raises an error at the first problem found. Hosts are checked first because the later checks
// look names up in the set built there. The set holds views, so Hosts must not change meanwhile.
void Account::validate() const {
  std::set<std::string_view> names;
  for (const auto& h : Hosts) {
    auto parts = strs::split(h.Name, "/");
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
      errs::raisef("host {}: a host is named username/daemon", strs::quote(h.Name));
    }
    if (!names.insert(h.Name).second) errs::raisef("host {} is listed twice", strs::quote(h.Name));
  }
  auto known = [&](const char* what, const std::string& daemon) {
    if (!names.count(daemon)) errs::raisef("{} on unknown host {}", what, strs::quote(daemon));
  };
  for (const auto& m : Exports) known("export", m.Spec.Daemon);
  for (const auto& p : ProxyPorts) known("proxy port", p.Daemon);
  for (const auto& f : Folders.Declared) known("folder", f.Daemon);
  for (const auto& g : Gateways) {
    known("gateway publication", g.Spec.Daemon);
    // known has already raised an error for a missing host, so the pointer is not null.
    if (!findHost(g.Spec.Daemon)->GatewayCapable) {
      errs::raisef("gateway publication on {}, which is not gateway capable", strs::quote(g.Spec.Daemon));
    }
  }
  for (const auto& p : Probes) {
    // Only the shape is checked, exactly two slashes; the host named in a probe need not exist.
    if (std::count(p.Target.begin(), p.Target.end(), '/') != 2) {
      errs::raisef("probe target {}: an app is named username/daemon/app", strs::quote(p.Target));
    }
  }
}

Account loadAccount(const std::string& path) {
  std::string text = fsys::readFile(path);
  Account a;
  try {
    jsonio::unmarshal(text, a);
    a.validate();
  } catch (const errs::Failure& f) {
    // Decoding and validation errors get the path put in front, so the user sees which file is at
    // fault.
    errs::raise(errs::Wrap(path, f.error()));
  }
  return a;
}

}  // namespace devconsole
