// service_list: everything the account publishes, grouped by kind, and
// the container ports that could be published.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "names/names.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

struct serviceListIn {
  std::string kind, daemon;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceListIn>;
    return std::make_tuple(
        F::omit("kind", &serviceListIn::kind,
                "which group to list: all (default), apps, exports, gateways, proxy_ports or candidates")
            .withEnum(serviceKinds),
        F::omit("daemon", &serviceListIn::daemon,
                "only show items belonging to this host, fully qualified 'username/daemon'; empty means every host"));
  }
};

struct serviceListOut : Outcome {
  std::string kind;
  std::vector<appView> apps;
  std::vector<exportView> exports;
  std::vector<gatewayView> gateways;
  std::vector<proxyPortView> proxy_ports;
  std::vector<candidateView> candidates;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceListOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("kind", &serviceListOut::kind, "the kind listed"),
                        F::req("apps", &serviceListOut::apps, "apps on the mesh, one per username/daemon/app"),
                        F::req("exports", &serviceListOut::exports, "Console-managed exports"),
                        F::req("gateways", &serviceListOut::gateways, "apps published on a port of a host you own"),
                        F::req("proxy_ports", &serviceListOut::proxy_ports, "private local ports reaching an app"),
                        F::req("candidates", &serviceListOut::candidates, "container ports not published yet")),
        outcomeFields<serviceListOut>());
  }
};

constexpr const char* kServiceListText =
    "Lists everything the account publishes, grouped by kind, plus the containers available to publish. The kinds: "
    "apps (services currently reachable on the mesh, one per \"username/daemon/app\", each with its public_url when "
    "it has one), exports (Console-managed publications of a host's container port as an app; what "
    "service_export_add creates), gateways (apps published on a port of a host you own; service_gateway_add), "
    "proxy_ports (local ports on one host that reach an app on another host; private, nothing becomes public) and "
    "candidates (container ports a host reports that are NOT published yet, each with a ready-to-use "
    "service_export_add argument object). Kind \"all\", the default, returns every group in one call. Every item "
    "includes a \"remove_args\" object: pass it verbatim to the matching remove tool, never build one by hand.";

// A public port is what a gateway publication is (an app on a port of a
// host the user owns), so that kind selects the gateways.
bool wants(const std::string& kind, std::string_view group) {
  return kind == "all" || kind == group || (kind == "public_ports" && group == "gateways");
}

serviceListOut serviceList(const call& cl, const serviceListIn& in) {
  std::string kind = strs::toLower(strs::trim(in.kind));
  if (kind.empty()) kind = "all";
  if (std::find(serviceKinds.begin(), serviceKinds.end(), kind) == serviceKinds.end()) {
    cl.fail(fmt::format("unknown kind {}.", strs::quote(in.kind)), "use one of: " + strs::join(serviceKinds, ", "));
  }
  std::string filter(strs::trim(in.daemon));
  auto passes = [&](const std::string& name) { return filter.empty() || name == filter; };

  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  std::set<std::string> exported;
  if (wants(kind, "candidates")) exported = exportedSet(cl.ctx, cl.s);

  serviceListOut out;
  out.kind = kind;
  for (const auto& d : topo.Daemons) {
    if (!passes(d.Name)) continue;
    if (wants(kind, "apps")) {
      for (const auto& a : d.Apps) out.apps.push_back(appViewOf(d, a));
    }
    if (wants(kind, "proxy_ports")) {
      for (const auto& p : d.ProxyPorts) out.proxy_ports.push_back(proxyPortViewOf(d.Name, p));
      for (const auto& p : d.PendingAssigned) out.proxy_ports.push_back(proxyPortViewOf(d.Name, p));
    }
    if (wants(kind, "candidates")) {
      auto more = candidates(d, exported);
      out.candidates.insert(out.candidates.end(), more.begin(), more.end());
    }
  }
  if (wants(kind, "exports")) {
    std::vector<apiclient::Export> list = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Exports(cl.ctx); });
    std::string username, domain;
    errs::capture([&] { username = cl.s.whoami(cl.ctx); });
    errs::capture([&] { domain = cl.s.info(cl.ctx).Domain; });
    for (const auto& e : list) {
      if (passes(e.Daemon)) out.exports.push_back(exportViewOf(e, username, topo, domain));
    }
  }
  if (wants(kind, "gateways")) {
    std::vector<apiclient::Gateway> list =
        cl.console([&] { return apiclient::InventoryAPI(cl.api()).Gateways(cl.ctx); });
    std::map<std::string, const apiclient::GatewayStatus*> live;
    for (const auto& d : topo.Daemons) {
      for (const auto& g : d.GatewayPorts) live[fmt::format("{}|{}|{}", d.Name, g.Port, g.protocol())] = &g;
    }
    for (const auto& g : list) {
      if (!passes(g.Daemon)) continue;
      auto it = live.find(fmt::format("{}|{}|{}", g.Daemon, g.Port, g.protocol()));
      out.gateways.push_back(it == live.end() ? gatewayViewOf(g, "", "")
                                              : gatewayViewOf(g, it->second->State, it->second->Error));
    }
  }

  size_t items = out.apps.size() + out.exports.size() + out.gateways.size() + out.proxy_ports.size();
  out.summary = fmt::format("{} published item(s) and {} export candidate(s) in kind {}.", items, out.candidates.size(),
                            strs::quote(kind));
  if (items > 0) {
    out.next_steps = {"To check whether one of these actually works, call service_status with its \"target\".",
                      "To remove one, pass its \"remove_args\" object verbatim to the matching remove tool."};
  } else if (!out.candidates.empty()) {
    out.next_steps = {
        "Pick an entry from candidates and pass its example_call to service_export_add (add \"public\": "
        "true and proto \"http\" for a public HTTPS URL)."};
  } else {
    out.next_steps = {
        "Nothing is published and no host reports a container to publish. Call host_list: if there is "
        "no online host, enroll one with host_enroll first."};
  }
  return out;
}

}  // namespace

const toolSpec& serviceListTool() {
  static const toolSpec t =
      bindTool<serviceListIn, serviceListOut>({.name = "service_list",
                                               .title = "List published services and export candidates",
                                               .hints = hint::readOnly,
                                               .scope = "read or services:manage",
                                               .text = kServiceListText},
                                              serviceList);
  return t;
}

}  // namespace mcpserver
