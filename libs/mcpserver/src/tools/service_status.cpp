// service_status: one app or host diagnosed from the topology, its
// publications, its health-check override and its uptime.
#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <optional>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "names/names.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// The number of parts in target chooses between the two modes, an app or a whole host. window
// matters for an app alone, because uptime is not read for a host.
struct serviceStatusIn {
  std::string target, window;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceStatusIn>;
    return std::make_tuple(F::req("target", &serviceStatusIn::target,
                                  "'username/daemon/app' for one app, or 'username/daemon' for a whole host"),
                           F::omit("window", &serviceStatusIn::window, "uptime window: hour (default), day or week")
                               .withEnum(uptimeWindows));
  }
};

// The numeric and human forms of the last contact come from the same value, and the diagnosis of
// an offline host quotes the human one.
struct hostStatusView {
  std::string daemon;
  bool online = false;
  std::string version;
  int64_t last_seen = 0;
  std::string last_seen_human;
  int64_t apps = 0;
  bool reverse_proxy_enabled = false;
  static auto jsonFields() {
    using F = jsonio::Fields<hostStatusView>;
    return std::make_tuple(
        F::req("daemon", &hostStatusView::daemon), F::req("online", &hostStatusView::online),
        F::omit("version", &hostStatusView::version),
        F::req("last_seen", &hostStatusView::last_seen, "unix seconds of the last contact; 0 for never"),
        F::req("last_seen_human", &hostStatusView::last_seen_human),
        F::req("apps", &hostStatusView::apps, "how many apps this host currently serves"),
        F::omit("reverse_proxy_enabled", &hostStatusView::reverse_proxy_enabled));
  }
};

// Exports are those of the target's own host, but gateways and proxy ports may belong to other
// hosts that lead to the target, so their rows are gathered from the whole topology.
struct publicationsView {
  std::vector<exportView> exports;
  std::vector<gatewayView> gateways;
  std::vector<proxyPortView> proxy_ports;
  static auto jsonFields() {
    using F = jsonio::Fields<publicationsView>;
    return std::make_tuple(F::req("exports", &publicationsView::exports),
                           F::req("gateways", &publicationsView::gateways),
                           F::req("proxy_ports", &publicationsView::proxy_ports));
  }
};

// Holds an override set at the Console. The view is absent from the result when there is none,
// which differs from an override whose path and codes are empty.
struct healthCheckView {
  std::string path, codes;
  bool disable = false;
  static auto jsonFields() {
    using F = jsonio::Fields<healthCheckView>;
    return std::make_tuple(F::omit("path", &healthCheckView::path), F::omit("codes", &healthCheckView::codes),
                           F::req("disable", &healthCheckView::disable));
  }
};

// The optional members separate "not there or not read" from "read and empty". The handler fills
// the facts first; diagnosis, summary and next steps are then derived from them.
struct serviceStatusOut : Outcome {
  std::string target, kind;
  hostStatusView host;
  std::optional<appView> app;
  std::string public_url;
  publicationsView publications;
  std::optional<healthCheckView> health_check;
  std::optional<uptimeView> uptime;
  // Absent means the target is a host or the list could not be read. Present but empty means it
  // was read and nobody besides the owner is on it.
  std::optional<std::vector<std::string>> viewers;
  std::vector<std::string> diagnosis;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceStatusOut>;
    return std::tuple_cat(
        std::make_tuple(
            F::req("target", &serviceStatusOut::target),
            F::req("kind", &serviceStatusOut::kind, "app or host: which form of target was resolved"),
            F::req("host", &serviceStatusOut::host),
            F::omit("app", &serviceStatusOut::app, "absent when the target names a host"),
            F::omit("public_url", &serviceStatusOut::public_url),
            F::req("publications", &serviceStatusOut::publications, "every way this target is currently published"),
            F::omit("health_check", &serviceStatusOut::health_check,
                    "the Console's probe override for this app, when one is set"),
            F::omit("uptime", &serviceStatusOut::uptime),
            F::omit("viewers", &serviceStatusOut::viewers,
                    "the accounts besides the owner that may open this app through its Halvane sign-in "
                    "(service_viewer_add); absent for a host, or when the list cannot be read"),
            F::req("diagnosis", &serviceStatusOut::diagnosis,
                   "what is wrong (or that nothing is), in plain English, most important first")),
        outcomeFields<serviceStatusOut>());
  }
};

constexpr const char* kServiceStatusText =
    "Everything the Console knows about one app or one host: connection, how the app is published (mesh-only, public "
    "HTTPS URL, raw edge port, gateway port, proxy ports pointing at it), its health check and its recent uptime. Use "
    "it after publishing to check that something became reachable, and when a URL does not respond, to learn whether "
    "the host is offline, the export is not applied yet, or the service fails its health check: the \"diagnosis\" "
    "field says which. Target values come from service_list or host_list.";

const char* kTargetFix = "call service_list (no arguments) and copy a value from an item's \"target\" field";

// The one verdict the diagnosis, the summary and the next steps all speak
// from: whether the target serves, and what is wrong when it does not.
struct statusVerdict {
  // For a host this means that it is connected. For an app it also needs the host to report the
  // app and the diagnosis to have found nothing to fix.
  bool serving = false;
  std::vector<std::string> diagnosis;
  // A sentence of the diagnosis says what to fix (beyond the host being
  // offline, which has a next step of its own).
  bool toFix = false;
};

// Reads the publications, app, health check, uptime, public URL and last-seen text out of o, so it
// has to run after all of them are filled. Sentences are added from the host outwards to the app
// and its probes, which puts the most basic cause first.
statusVerdict diagnose(const Daemon& host, const std::string& appName, const serviceStatusOut& o) {
  statusVerdict v;
  std::vector<std::string>& out = v.diagnosis;
  const auto& exports = o.publications.exports;
  bool online = host.Online();
  v.serving = online;
  if (!online) {
    out.push_back(
        fmt::format("The host {} is NOT connected to the Console (last seen {}). Nothing it publishes can serve "
                    "traffic. Start the halvaned agent on that machine.",
                    strs::quote(host.Name), o.host.last_seen_human));
  }
  // A host needs none of the app checks and returns early, with toFix left false. A connected host
  // without apps still counts as serving; the sentence about it is a hint, not a fault.
  if (o.kind == "host") {
    if (host.Apps.empty()) {
      out.push_back(
          "This host publishes no apps yet. Call service_list with kind \"candidates\" to see what it could "
          "publish.");
    }
    if (out.empty()) out.push_back(fmt::format("The host is connected and serving {} app(s).", host.Apps.size()));
    return v;
  }
  // Remembers how many sentences there are before the app checks, so that the one about an offline
  // host does not count towards toFix.
  size_t before = out.size();
  // At most one branch of this chain applies, and its order matters. After this first case the
  // others need the app to be missing, and they go from the narrow reasons, a proxy with its
  // switch off or not applied yet, to the general ones, so a general branch moved up would hide
  // them.
  if (o.app && o.app->kind == "proxy" && !o.app->error.empty()) {
    out.push_back(
        fmt::format("The host is NOT serving this reverse-proxy app: {}. Fix that on the host (its halvaned "
                    "config) and the app starts serving on the next reconcile.",
                    o.app->error));
  } else if (!o.app && !exports.empty() && exports[0].kind == "proxy" && !host.ProxyEnabled) {
    // Reading exports[0] is allowed because the condition tests for an empty list first. The list
    // was already narrowed to this app's name on this host, so the first entry is the app's own
    // export.
    out.push_back(
        fmt::format("The reverse-proxy export exists in the Console but the HTTP Reverse Proxy is OFF on {}, so "
                    "the Console does not push it and the host serves nothing for it. Call "
                    "host_reverse_proxy_enable with daemon {}.",
                    strs::quote(host.Name), strs::quote(host.Name)));
  } else if (!o.app && !exports.empty() && exports[0].kind == "proxy" && online) {
    out.push_back(
        "The reverse-proxy export exists in the Console but the host has not applied it yet. Wait a few "
        "seconds and call service_status again; if it stays this way, the host does not run the gateway role.");
  } else if (!o.app && !exports.empty() && online) {
    out.push_back(
        "The export exists in the Console but the host has not applied it yet, so the app is not serving. "
        "Wait a few seconds and call service_status again; if it stays this way, the container or port named "
        "in the export does not exist on that host.");
  } else if (!o.app && !exports.empty()) {
    out.push_back("The export exists in the Console but the host is offline, so it has never been applied.");
  } else if (!o.app && exports.empty()) {
    out.push_back(
        fmt::format("No app named {} on this host, and no export creates one. Call service_list to see what "
                    "exists, or service_export_add to publish it.",
                    strs::quote(appName)));
  }
  // A zero percentage counts just when there is a sample, because without data it says nothing. An
  // offline host is left out because the first sentence already explains its failed probes.
  if (o.uptime && o.uptime->has_sample && o.uptime->pct == 0 && online) {
    if (o.app && o.app->kind == "proxy") {
      out.push_back(
          fmt::format("The host is connected but every probe failed: nothing is answering at the upstream {}. "
                      "Check the device or service behind it, and that the host can reach it.",
                      o.app->upstream));
    } else {
      // The port the host reports for the app comes first; if the host does not report the app,
      // the port in its export is used.
      int64_t port = o.app ? o.app->local_port : !exports.empty() ? exports[0].port : 0;
      out.push_back(
          fmt::format("The host is connected but every probe failed: nothing is answering on its local port "
                      "{}. Check the container or process is actually running and listening there.",
                      port));
    }
  }
  // Up to here every sentence is a reason the app does not serve.
  v.toFix = out.size() > before;
  // Replaces the first value, which spoke of the host alone. With the app reported and one
  // failed-probe sentence, the count goes from 0 to 1, toFix is true and serving is false. With
  // the host offline and nothing else wrong, toFix stays false but serving is false all the same.
  v.serving = online && o.app && !v.toFix;
  // Added after toFix was worked out, so this note does not turn a serving app into a broken one.
  // It does keep the list from being empty, so "Healthy" is not claimed for an app that nobody
  // probes.
  if (o.health_check && o.health_check->disable) {
    out.push_back("Health checking is disabled for this app, so uptime says nothing about whether it works.");
  }
  // An empty list here means that the host is online and reports the app: an offline host and a
  // missing app have each added a sentence above.
  if (out.empty()) {
    out.push_back(o.public_url.empty()
                      ? "Healthy: the host is connected and the app is serving on the mesh (it has no public URL)."
                      : "Healthy: the host is connected, the app is serving, and it is published at " + o.public_url +
                            ".");
  }
  return v;
}

// Takes serving from the verdict instead of working it out again, so the summary cannot contradict
// the diagnosis. An app without a URL reads "App alice/vm1/pg is serving; its host alice/vm1 is
// online."
std::string statusSummary(const Daemon& host, const serviceStatusOut& o, const statusVerdict& v) {
  const char* state = host.Online() ? "online" : "offline";
  if (o.kind == "host") return fmt::format("Host {} is {} and serves {} app(s).", host.Name, state, host.Apps.size());
  return fmt::format("App {} {}{}; its host {} is {}.", o.target, v.serving ? "is serving" : "is not serving",
                     o.public_url.empty() ? "" : " at " + o.public_url, host.Name, state);
}

// Steps are added in the order they should be done: bring the host online, fix what the diagnosis
// names, then check or widen access. The host step looks at the connection directly because toFix
// leaves that case out.
std::vector<std::string> statusNextSteps(const Daemon& host, const serviceStatusOut& o, const statusVerdict& v) {
  std::vector<std::string> out;
  if (!host.Online()) {
    out.push_back(
        fmt::format("Start the Halvane agent on {}, then call host_list until it reports online: true.", host.Name));
  }
  if (v.toFix) {
    out.push_back("Fix what the diagnosis names, first sentence first, then call service_status again to confirm.");
  }
  // The check of a public URL is offered whatever the verdict, since it helps to confirm a fault
  // as well as a repair.
  if (!o.public_url.empty()) {
    // The URL comes from the Console and is pasted into a shell.
    out.push_back("Check the public URL end to end: curl -fsSI " + shellWord(o.public_url));
  } else if (o.kind == "app" && o.app && !v.toFix) {
    // Advice on getting a URL is given once the app exists and has nothing to fix. The two kinds
    // part here: a reverse-proxy app gets a hostname through domain_bind, another app through its
    // export.
    if (o.app->kind == "proxy") {
      out.push_back(
          "This reverse-proxy app has no hostname yet. Bind one with domain_bind (a label under a verified "
          "wildcard the host's web option serves, or an exact domain).");
    } else {
      out.push_back(
          "This app has no public URL. To give it one, call service_export_add with proto \"http\" and public "
          "true. For a non-HTTP service, publish it on a host you own with service_gateway_add.");
    }
  }
  // Reached for a connected host as the target; an app has by now been given a repair step, a URL
  // check or advice on publishing.
  if (out.empty()) out.push_back("Nothing to fix here. Call service_list to see everything this account publishes.");
  return out;
}

// Parses the target, finds its host in the topology, gathers the facts and derives the verdict
// from them last. An app that the host does not report is no error here: the call goes on so that
// the diagnosis can say why it is missing.
serviceStatusOut serviceStatus(const call& cl, const serviceStatusIn& in) {
  std::string target(strs::trim(in.target));
  std::vector<std::string> parts = strs::split(target, "/");
  std::string hostName, appName;
  bool isApp = false;
  // Two parts such as "alice/vm1" name a host and three such as "alice/vm1/pg" name an app. A host
  // name is not parsed further, because the exact lookup in the topology below decides whether it
  // exists.
  if (parts.size() == 2) {
    hostName = target;
  } else if (parts.size() == 3) {
    // errs::capture turns the parser's exception into a value, so its own message can be passed on
    // together with the hint on where to copy a target from.
    if (errs::Error e = errs::capture([&] { names::ParseTarget(target); })) cl.fail(e.message(), kTargetFix);
    isApp = true;
    hostName = parts[0] + "/" + parts[1];
    appName = parts[2];
  } else {
    cl.fail(
        fmt::format("target {} is not a Halvane target.\nA target is \"username/daemon/app\" (an app) or "
                    "\"username/daemon\" (a host).",
                    strs::quote(in.target)),
        "call service_list (no arguments) and copy a value from an item's \"target\" field, or host_list for a host");
  }
  // Trimmed and lowercased before the comparison, so " Day " is accepted as "day" and a blank
  // value becomes "hour".
  std::string window = strs::toLower(strs::trim(in.window));
  if (window.empty()) window = "hour";
  if (window != "hour" && window != "day" && window != "week") {
    cl.fail(fmt::format("unknown window {}.", strs::quote(in.window)), "use hour, day or week");
  }

  // The topology is the one thing this tool cannot do without, so this read is not wrapped in
  // errs::capture. The reads further down are, and when one of them fails its part of the answer
  // is left out.
  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  // Points into topo.Daemons, so topo must stay alive and unchanged for the rest of the function.
  const Daemon* host = nullptr;
  for (const auto& d : topo.Daemons) {
    if (d.Name == hostName) host = &d;
  }
  if (!host) {
    cl.fail(fmt::format("no host named {} in this account.", strs::quote(hostName)),
            "call host_list and copy an exact \"daemon\" value");
  }

  serviceStatusOut out;
  out.target = target;
  out.kind = isApp ? "app" : "host";
  out.host.daemon = host->Name;
  out.host.online = host->Online();
  out.host.version = host->Version;
  out.host.last_seen = unixOf(host->LastSeen);
  // Worked out from the last_seen value set on the line before, so these two lines must keep their
  // order.
  out.host.last_seen_human = humanAgo(out.host.last_seen, cl.now);
  out.host.apps = static_cast<int64_t>(host->Apps.size());
  out.host.reverse_proxy_enabled = host->ProxyEnabled;

  if (isApp) {
    for (const auto& a : host->Apps) {
      if (a.Name == appName) {
        out.app = appViewOf(*host, a);
        // Uses the target as the caller gave it, after the trim, so the app view and the result's
        // own target are the same text.
        out.app->target = target;
        out.public_url = out.app->public_url;
      }
    }
  }

  std::vector<apiclient::Export> exports;
  // capture returns an error that tests true on failure, so the negation means the read succeeded.
  // After a failure the exports list stays empty and the rest is still gathered.
  if (!errs::capture([&] { exports = apiclient::InventoryAPI(cl.api()).Exports(cl.ctx); })) {
    std::string username, domain;
    // Both values just help to describe the export rows, so a failed lookup leaves the string
    // empty and its error is dropped.
    errs::capture([&] { username = cl.s.whoami(cl.ctx); });
    errs::capture([&] { domain = cl.s.info(cl.ctx).Domain; });
    for (const auto& e : exports) {
      // The app name is compared for an app target alone; for a host target all exports of that
      // host are taken.
      if (e.Daemon != host->Name || (isApp && e.Name != appName)) continue;
      out.publications.exports.push_back(exportViewOf(e, username, topo, domain));
    }
  }
  // The slash after the host name matters: without it "alice/vm1" would also match
  // "alice/vm10/web". An app target has to be equal in full.
  auto matches = [&](const std::string& t) { return isApp ? t == target : strs::hasPrefix(t, host->Name + "/"); };
  // Every host is searched, not just the target's own, because a gateway or proxy port may be
  // opened on one host and lead to an app on another.
  for (const auto& d : topo.Daemons) {
    for (const auto& g : d.GatewayPorts) {
      if (matches(g.Target)) out.publications.gateways.push_back(gatewayViewOf(d.Name, g));
    }
    for (const auto& p : d.ProxyPorts) {
      if (matches(p.Target)) out.publications.proxy_ports.push_back(proxyPortViewOf(d.Name, p));
    }
    // Assignments that are still pending are listed with the applied ones, so a proxy port that
    // was just added already appears here.
    for (const auto& p : d.PendingAssigned) {
      if (matches(p.Target)) out.publications.proxy_ports.push_back(proxyPortViewOf(d.Name, p));
    }
  }

  if (isApp) {
    std::vector<apiclient::HealthCheck> checks;
    // Health checks are read for the whole host and then narrowed to this app. If none matches,
    // health_check stays absent, meaning no override.
    if (!errs::capture([&] { checks = apiclient::InventoryAPI(cl.api()).HealthChecks(cl.ctx, host->Name); })) {
      for (const auto& h : checks) {
        if (h.App == appName) out.health_check = healthCheckView{h.Path, h.Codes, h.Disable};
      }
    }
    apiclient::Uptime up;
    // Summarized just after a successful read. On failure uptime stays absent, and the diagnosis
    // then skips its check of the probes instead of taking missing data for failed ones.
    if (!errs::capture([&] { up = apiclient::InventoryAPI(cl.api()).Uptime(cl.ctx, window, target); }))
      out.uptime = summarizeUptime(window, target, up);
    // The viewer tools send the agent here to see who is allowed.
    std::vector<apiclient::AppViewer> viewers;
    if (!errs::capture([&] { viewers = apiclient::InventoryAPI(cl.api()).AppViewers(cl.ctx, target); })) {
      // Creates the list before the loop, so that a successful read without viewers gives an empty
      // list and not an absent one.
      out.viewers.emplace();
      for (const auto& v : viewers) out.viewers->push_back(v.Viewer);
    }
  }

  // Comes after all the reads because diagnose looks at their results. The same verdict then goes
  // to the summary and the next steps, which keeps the three in agreement.
  statusVerdict verdict = diagnose(*host, appName, out);
  out.diagnosis = verdict.diagnosis;
  out.summary = statusSummary(*host, out, verdict);
  out.next_steps = statusNextSteps(*host, out, verdict);
  // Just an app that has a public URL gets these warnings; for a host target public_url is not
  // set.
  if (!out.public_url.empty()) out.warnings = reachabilityWarnings("public_url", out.public_url);
  return out;
}

}  // namespace

const toolSpec& serviceStatusTool() {
  // Marked read-only, which fits the handler: it reads from the Console and changes nothing there.
  // The spec is built on the first call and shared from then on.
  static const toolSpec t = bindTool<serviceStatusIn, serviceStatusOut>({.name = "service_status",
                                                                         .title = "Diagnose one app or host",
                                                                         .hints = hint::readOnly,
                                                                         .scope = "read or services:manage",
                                                                         .text = kServiceStatusText},
                                                                        serviceStatus);
  return t;
}

}  // namespace mcpserver
