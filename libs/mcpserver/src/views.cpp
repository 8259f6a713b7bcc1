/*
 * Converts the Console's records into the views the tools return, and holds the lookups and
 * derivations those views need. Daemons and apps are found in a topology snapshot by name, and
 * public URLs come from that snapshot or are composed from the export. Proposing containers to
 * export takes two steps: the account's exports are collected into a set of keys, and each
 * daemon's container ports are then checked against it. Most views also carry ready arguments for
 * a follow-up call, built from the same values as the visible fields so that the two agree.
 */
#include "views.h"

#include <fmt/core.h>

#include "apiclient/each.h"
#include "apiclient/inventory.h"
#include "apiclient/client.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"
#include "streamed_views.h"

namespace mcpserver {

// Returns whole seconds, with 0 standing for no time: both unreadable text and the zero time give
// it. "1970-01-01T00:01:00Z" gives 60.
int64_t unixOf(const std::string& rfc3339) {
  auto t = timefmt::parseRFC3339(rfc3339);
  if (!t || timefmt::isZero(*t)) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

// The pointer refers into topo, so it is valid only while that topology lives and its daemon list
// is unchanged; null means no daemon has exactly this name.
const apiclient::Daemon* findDaemon(const apiclient::Topology& topo, std::string_view name) {
  for (const auto& d : topo.Daemons) {
    if (d.Name == name) return &d;
  }
  return nullptr;
}

const apiclient::App* findApp(const apiclient::Topology& topo, std::string_view target) {
  for (const auto& d : topo.Daemons) {
    // The size check guards the index after it, and the slash check stops partial names: for
    // "vm1/web", a daemon "vm" matches as a prefix but is followed by '1', so it is skipped. For
    // "vm1" the rest is "web".
    if (!strs::hasPrefix(target, d.Name) || target.size() <= d.Name.size() || target[d.Name.size()] != '/') continue;
    std::string_view app = target.substr(d.Name.size() + 1);
    for (const auto& a : d.Apps) {
      if (a.Name == app) return &a;
    }
  }
  return nullptr;
}

webDefaultSiteOut webDefaultSiteOf(const apiclient::WebDefaultSite& site) {
  webDefaultSiteOut out;
  out.mode = site.Mode;
  out.url = site.URL;
  out.html_bytes = static_cast<int64_t>(site.HTML.size());
  return out;
}

std::set<std::string> exportedSet(const ctx::Context& c, const session& s) {
  std::set<std::string> out;
  // Best effort: a token that may not read exports still gets candidates.
  if (errs::capture([&] { apiclient::ExportsEach(s.client(), c, [&](const apiclient::Export& e) {
        addExported(out, e);
      }); })) {
    // Drops what was collected before an error, so the result is either the full set or empty.
    // With an empty set, candidates can still rule out ports through the daemon's own pending
    // exports and apps.
    out.clear();
  }
  return out;
}

void addExported(std::set<std::string>& set, const apiclient::Export& e) {
  // Keys look like "vm1|web:8080", and candidates builds the same form to look them up, so the two
  // formats must change together. Exports without a container are left out, as they cannot match
  // one.
  if (!e.Container.empty()) set.insert(fmt::format("{}|{}:{}", e.Daemon, e.Container, e.Port));
}

// Derives an app name of at most 32 characters from a-z, 0-9 and single inner dashes. "_My__App.1"
// becomes "-my--app-1", then "my--app-1" after trimming and "my-app-1" after collapsing.
std::string suggestedApp(std::string_view container) {
  std::string s;
  for (char ch : strs::toLower(container)) {
    s += ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) ? ch : '-';
  }
  auto trimDash = [](std::string& v) {
    size_t b = v.find_first_not_of('-');
    // Only dashes, or nothing at all: there is no character to keep, and computing a substring
    // from npos would fail.
    if (b == std::string::npos) {
      v.clear();
      return;
    }
    v = v.substr(b, v.find_last_not_of('-') - b + 1);
  };
  trimDash(s);
  // Each pass removes one dash of the first pair found, so a run of any length shrinks to one and
  // the loop ends.
  for (size_t k; (k = s.find("--")) != std::string::npos;) s.erase(k, 1);
  // The cut can land right after a dash, so the end is trimmed again; the name may then be shorter
  // than 32.
  if (s.size() > 32) {
    s.resize(32);
    trimDash(s);
  }
  // A name with no usable characters, such as "___", leaves nothing, so a fixed name is offered.
  return s.empty() ? "app" : s;
}

std::vector<candidateView> candidates(const apiclient::Daemon& d, const std::set<std::string>& exported) {
  if (d.Containers.empty()) return {};
  // These keys omit the daemon because they all come from d, while exported spans the account and
  // needs the daemon in its key. An app blocks a port here only when it bears the container's
  // name; an export of "web" named "shop" is caught through exported instead.
  std::set<std::string> taken;
  for (const auto& p : d.PendingExports) taken.insert(fmt::format("{}:{}", p.Container, p.Port));
  for (const auto& a : d.Apps) taken.insert(fmt::format("{}:{}", a.Name, a.LocalPort));
  std::vector<candidateView> out;
  for (const auto& ct : d.Containers) {
    for (const auto& p : ct.Ports) {
      if (p.Port == 0) continue;
      if (taken.count(fmt::format("{}:{}", ct.Name, p.Port))) continue;
      if (exported.count(fmt::format("{}|{}:{}", d.Name, ct.Name, p.Port))) continue;
      candidateView v;
      v.daemon = d.Name;
      v.container = ct.Name;
      v.image = ct.Image;
      v.port = p.Port;
      // The view shows the port's own protocol, tcp if none is given, while the example call below
      // proposes http for everything that is not udp.
      v.proto = p.Proto.empty() ? "tcp" : p.Proto;
      v.example_call = exampleCall{d.Name, ct.Name, p.Port, suggestedApp(ct.Name),
                                   strs::toLower(p.Proto) == "udp" ? "udp" : "http", false};
      out.push_back(std::move(v));
    }
  }
  return out;
}

appView appViewOf(const apiclient::Daemon& d, const apiclient::App& a) {
  appView v;
  v.target = d.Name + "/" + a.Name;
  v.daemon = d.Name;
  v.app = a.Name;
  v.proto = a.Protocol;
  v.local_port = a.LocalPort;
  if (!a.PublicHost.empty()) v.public_url = "https://" + a.PublicHost;
  v.source = a.Source;
  v.host_online = d.Online();
  v.auth = a.Auth;
  v.kind = a.Kind;
  v.upstream = a.Upstream;
  v.error = a.Error;
  return v;
}

namespace {
// The public hostname of the app an export made, when the topology has it.
std::string appPublicHost(const apiclient::Topology& topo, const apiclient::Export& e) {
  for (const auto& d : topo.Daemons) {
    if (d.Name != e.Daemon) continue;
    for (const auto& a : d.Apps) {
      // A matching app without a public host does not end the search, and the result is empty if
      // no other match has one.
      if (a.Name == e.Name && !a.PublicHost.empty()) return a.PublicHost;
    }
  }
  return "";
}
}  // namespace

std::string publicURLFor(const apiclient::Export& e, const std::string& username, const apiclient::Topology& topo,
                         const std::string& domain) {
  return publicURLFor(e, username, appPublicHost(topo, e), domain);
}

std::string publicURLFor(const apiclient::Export& e, const std::string& username, std::string_view publicHost,
                         const std::string& domain) {
  if (!publicHost.empty()) return "https://" + std::string(publicHost);
  if (e.Public && strs::toLower(e.Proto) == "http" && !username.empty() && !domain.empty()) {
    return fmt::format("https://{}-{}.{}", e.Name, username, domain);
  }
  return "";
}

exportView exportViewOf(const apiclient::Export& e, const std::string& username, const apiclient::Topology& topo,
                        const std::string& domain) {
  return exportViewOf(e, username, appPublicHost(topo, e), domain);
}

exportView exportViewOf(const apiclient::Export& e, const std::string& username, std::string_view publicHost,
                        const std::string& domain) {
  exportView v;
  v.target = e.Daemon + "/" + e.Name;
  v.daemon = e.Daemon;
  v.app = e.Name;
  v.container = e.Container;
  v.host = e.Host;
  v.port = e.Port;
  v.proto = e.Proto;
  v.public_ = e.Public;
  v.auth = e.Auth;
  v.kind = e.Kind;
  v.upstream = e.Upstream;
  // Empty when no public address can be told, even if public_ is true, for example for a public
  // tcp export without a known host.
  v.public_url = publicURLFor(e, username, publicHost, domain);
  v.remove_args = exportRemoveArgs{e.Daemon, e.Name, true};
  return v;
}

gatewayView gatewayViewOf(const std::string& daemon, const apiclient::GatewayStatus& g) {
  gatewayView v;
  v.daemon = daemon;
  v.port = g.Port;
  v.proto = g.protocol();
  v.target = g.Target;
  v.state = g.State;
  v.error = g.Error;
  v.remove_args = gatewayRemoveArgs{daemon, g.Port, g.protocol(), true};
  return v;
}

// For a gateway record, which is given its state and error by the caller; the overload above reads
// both from the reported status.
gatewayView gatewayViewOf(const apiclient::Gateway& g, const std::string& state, const std::string& error) {
  gatewayView v;
  v.daemon = g.Daemon;
  v.port = g.Port;
  v.proto = g.protocol();
  v.target = g.Target;
  v.state = state;
  v.error = error;
  v.remove_args = gatewayRemoveArgs{g.Daemon, g.Port, g.protocol(), true};
  return v;
}

proxyPortView proxyPortViewOf(const std::string& daemon, const apiclient::ProxyPort& p) {
  proxyPortView v;
  v.daemon = daemon;
  v.listen = p.Listen;
  v.target = p.Target;
  v.proto = p.Proto;
  v.remove_args = proxyPortRemoveArgs{daemon, p.Listen, true};
  return v;
}

// Condenses the samples of one target into a string with one character per bucket, in the order
// received. Without a matching service only the window is set, and has_sample is not turned on.
uptimeView summarizeUptime(const std::string& window, const std::string& target, const apiclient::Uptime& reply) {
  uptimeView u;
  u.window = window;
  for (const auto& svc : reply.Services) {
    if (svc.Target != target) continue;
    // The percentage may be absent in the reply; pct then keeps its default, so has_sample is what
    // tells whether anything was measured.
    if (svc.UptimePct) u.pct = *svc.UptimePct;
    for (const auto& b : svc.Samples) {
      char ch = '#';
      // The order of tests decides mixed buckets. Up 2 and down 2 stays '#', since a tie is not a
      // majority; up 0, down 1 and offline 5 gives '!', because down is compared with up before
      // offline is looked at. A bucket with no counts is '.'.
      if (b.Up == 0 && b.Down == 0 && b.Offline == 0) {
        ch = '.';
      } else if (b.Down > b.Up) {
        ch = '!';
      } else if (b.Offline > b.Up) {
        ch = '_';
      }
      u.buckets += ch;
      if (b.Up > 0 || b.Down > 0 || b.Offline > 0) u.has_sample = true;
    }
    break;
  }
  return u;
}

}  // namespace mcpserver
