// service_list: everything the account publishes, grouped by kind, and
// the container ports that could be published.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/each.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "names/names.h"
#include "strs/strs.h"
#include "paging.h"
#include "streamed_views.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// A page of services stays under the default budget with the largest of
// the rows (an export with its public URL and remove_args).
constexpr int64_t kServicePage = 100;

// The paging arguments come from the base, and tuple_cat puts them beside kind and daemon in one
// flat argument object. Either string may be left empty: kind then becomes "all" and daemon
// matches every host.
struct serviceListIn : pageArgs {
  std::string kind, daemon;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceListIn>;
    return std::tuple_cat(
        std::make_tuple(
            F::omit("kind", &serviceListIn::kind,
                    "which group to list: all (default), apps, exports, gateways, proxy_ports or candidates")
                .withEnum(serviceKinds),
            F::omit("daemon", &serviceListIn::daemon,
                    "only show items belonging to this host, fully qualified 'username/daemon'; empty means every host")),
        pageArgFields<serviceListIn>());
  }
};

// The lists are filled through their json members with rows that were encoded while the page was
// walked, so no vector of views is built up for the result. A group that was not asked for still
// has its field.
struct serviceListOut : Outcome, pageKeys {
  std::string kind;
  pageItems<appView> apps;
  pageItems<exportView> exports;
  pageItems<gatewayView> gateways;
  pageItems<proxyPortView> proxy_ports;
  pageItems<candidateView> candidates;
  static auto jsonFields() {
    using F = jsonio::Fields<serviceListOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("kind", &serviceListOut::kind, "the kind listed"),
                        F::req("apps", &serviceListOut::apps, "apps on the mesh, one per username/daemon/app"),
                        F::req("exports", &serviceListOut::exports, "Console-managed exports"),
                        F::req("gateways", &serviceListOut::gateways, "apps published on a port of a host you own"),
                        F::req("proxy_ports", &serviceListOut::proxy_ports, "private local ports reaching an app"),
                        F::req("candidates", &serviceListOut::candidates, "container ports not published yet")),
        pageOutFields<serviceListOut>(), outcomeFields<serviceListOut>());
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
  // For example, kind "public_ports" selects the gateways group and no other, while "all" selects
  // each group it is asked about.
  return kind == "all" || kind == group || (kind == "public_ports" && group == "gateways");
}

// The result's lists, in the order a page walks them.
enum group : size_t { gApps, gExports, gGateways, gProxyPorts, gCandidates };

// The gateway list and the topology are joined on this text, so both sides must build it here. The
// protocol is part of it because tcp and udp on the same port are separate publications:
// "alice/gw1|5432|tcp" is not "alice/gw1|5432|udp".
std::string gatewayKey(const std::string& daemon, int64_t port, const std::string& proto) {
  return fmt::format("{}|{}|{}", daemon, port, proto);
}

// Runs in three passes: the export and gateway lists are read and their rows for this page set
// aside, the topology is streamed once to fill in those rows and to encode the other groups, and
// then the set-aside rows are encoded. Each row is first offered to the page under a key and is
// kept when the offer is accepted.
serviceListOut serviceList(const call& cl, const serviceListIn& in) {
  // Cleaning comes before the lookup because the comparison with serviceKinds is exact: " Apps "
  // becomes "apps" and is accepted, and blanks alone become "all". The error below quotes the text
  // as it was given.
  std::string kind = strs::toLower(strs::trim(in.kind));
  if (kind.empty()) kind = "all";
  if (std::find(serviceKinds.begin(), serviceKinds.end(), kind) == serviceKinds.end()) {
    cl.fail(fmt::format("unknown kind {}.", strs::quote(in.kind)), "use one of: " + strs::join(serviceKinds, ", "));
  }
  std::string filter(strs::trim(in.daemon));
  auto passes = [&](const std::string& name) { return filter.empty() || name == filter; };
  // The pager gets the cleaned kind and daemon, not the raw input, so "Apps" and "apps" are the
  // same query to it.
  pager pg(cl, in, {{"kind", kind}, {"daemon", filter}}, kServicePage);
  // These names must stay in the order of the group enum, because the enum values are the indexes
  // used for offer, keep, seen and the finished items.
  orderedPage page(pg, {"apps", "exports", "gateways", "proxy_ports", "candidates"});
  apiclient::InventoryAPI api(cl.api());

  // The export and gateway lists come before the topology, which then
  // supplies what their rows on this page need from it (public hostnames,
  // live gateway states), so the topology is read once and never held.
  std::set<std::string> exported;
  // Copies of the accepted exports wait here because a row cannot be encoded until the topology
  // has supplied its public hostname.
  std::vector<apiclient::Export> pageExports;
  std::map<std::string, std::string> publicHosts;  // "daemon/app" of an export on this page -> public hostname
  std::string username, domain;
  if (wants(kind, "exports")) {
    cl.console([&] {
      apiclient::ExportsEach(cl.api(), cl.ctx, [&](const apiclient::Export& e) {
        // This comes before the filter and the offer on purpose: the candidates step needs to know
        // of every export, including those of other hosts and other pages. Moved below the return,
        // it would miss them and published ports could show up as candidates.
        if (wants(kind, "candidates")) addExported(exported, e);
        // The host filter is tested first, so an export of another host is not offered to the page
        // at all.
        if (!passes(e.Daemon) || !page.offer(gExports, e.Daemon + "/" + e.Name)) return;
        pageExports.push_back(e);
        // The empty value marks a hostname that is wanted but not found yet. It stays empty when
        // the topology has none for this app, and the export is still listed.
        publicHosts.emplace(e.Daemon + "/" + e.Name, "");
      });
    });
    // The errors of these two lookups are dropped on purpose: if one fails, its string stays empty
    // and the list is still returned. They are made just for export rows, which take both values.
    errs::capture([&] { username = cl.s.whoami(cl.ctx); });
    errs::capture([&] { domain = cl.s.info(cl.ctx).Domain; });
  } else if (wants(kind, "candidates")) {
    // With kind "candidates" no export rows are wanted, so the loop above did not run and the set
    // has to come from this helper instead.
    exported = exportedSet(cl.ctx, cl.s);
  }
  std::vector<apiclient::Gateway> pageGateways;
  std::map<std::string, std::pair<std::string, std::string>> live;  // gatewayKey -> state, error
  if (wants(kind, "gateways")) {
    cl.console([&] {
      apiclient::GatewaysEach(cl.api(), cl.ctx, [&](const apiclient::Gateway& g) {
        // Filter first, then offer, as for exports. The same key is used for the offer and for the
        // live map, so each accepted row has an entry to receive its state.
        if (!passes(g.Daemon) || !page.offer(gGateways, gatewayKey(g.Daemon, g.Port, g.protocol()))) return;
        pageGateways.push_back(g);
        live.emplace(gatewayKey(g.Daemon, g.Port, g.protocol()), std::pair<std::string, std::string>());
      });
    });
  }

  // The topology is read for every kind, since each group takes something from it. Rows are
  // encoded inside the callback, so nothing refers to a Daemon after its turn has passed.
  cl.console([&] {
    api.TopologyEach(cl.ctx, [&](const Daemon& d) {
      // This lookup and the gateway one may run ahead of the host filter: their keys come from
      // rows that have already passed it, so they cannot bring another host's items in.
      if (!publicHosts.empty()) {
        for (const auto& a : d.Apps) {
          auto it = publicHosts.find(d.Name + "/" + a.Name);
          // The first hostname that is not empty wins; a later app entry with the same key does
          // not replace it.
          if (it != publicHosts.end() && it->second.empty()) it->second = a.PublicHost;
        }
      }
      if (!live.empty()) {
        for (const auto& g : d.GatewayPorts) {
          auto it = live.find(gatewayKey(d.Name, g.Port, g.protocol()));
          // If no host reports this port, the pair of empty strings stays and the gateway is
          // listed without a state or an error.
          if (it != live.end()) it->second = {g.State, g.Error};
        }
      }
      if (!passes(d.Name)) return;
      if (wants(kind, "apps")) {
        for (const auto& a : d.Apps) {
          if (page.offer(gApps, d.Name + "/" + a.Name)) page.keep(gApps, jsonio::encode(appViewOf(d, a)));
        }
      }
      if (wants(kind, "proxy_ports")) {
        for (const auto* list : {&d.ProxyPorts, &d.PendingAssigned}) {
          for (const auto& p : *list) {
            if (page.offer(gProxyPorts, d.Name + "|" + p.Listen)) {
              page.keep(gProxyPorts, jsonio::encode(proxyPortViewOf(d.Name, p)));
            }
          }
        }
      }
      if (wants(kind, "candidates")) {
        // The exported set must be complete by now, which is why the exports are read before the
        // topology.
        for (const auto& c : candidates(d, exported)) {
          if (page.offer(gCandidates, fmt::format("{}|{}|{}", d.Name, c.container, c.port))) {
            page.keep(gCandidates, jsonio::encode(c));
          }
        }
      }
    });
  });
  // Exports are kept in the order they were accepted. The map key is built just as it was on
  // insertion, so the subscript finds the existing entry and does not add one.
  for (const auto& e : pageExports) {
    page.keep(gExports, jsonio::encode(exportViewOf(e, username, publicHosts[e.Daemon + "/" + e.Name], domain)));
  }
  for (const auto& g : pageGateways) {
    // The names bind to the strings inside the map, which stay in place because the loop adds no
    // new key: each gateway here was entered into live when it was accepted.
    const auto& [state, error] = live[gatewayKey(g.Daemon, g.Port, g.protocol())];
    page.keep(gGateways, jsonio::encode(gatewayViewOf(g, state, error)));
  }

  // Candidates are counted apart because they are not published yet, and the two counts choose the
  // advice below: with 0 items and 3 candidates the caller is pointed to service_export_add, while
  // 2 items bring the hints on checking and removing.
  int64_t items = page.seen(gApps) + page.seen(gExports) + page.seen(gGateways) + page.seen(gProxyPorts);
  int64_t candidateCount = page.seen(gCandidates);
  pageResult r = page.finish();
  serviceListOut out;
  out.kind = kind;
  out.apps.json = std::move(r.items[gApps]);
  out.exports.json = std::move(r.items[gExports]);
  out.gateways.json = std::move(r.items[gGateways]);
  out.proxy_ports.json = std::move(r.items[gProxyPorts]);
  out.candidates.json = std::move(r.items[gCandidates]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  out.summary = fmt::format("{} published item(s) and {} export candidate(s) in kind {}.", items, candidateCount,
                            strs::quote(kind)) +
                showing(r);
  // The step for fetching the next page is added before the others, and just when there is a next
  // page.
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, "kind for one group, daemon for one host"));
  if (items > 0) {
    out.next_steps.insert(out.next_steps.end(),
                          {"To check whether one of these actually works, call service_status with its \"target\".",
                           "To remove one, pass its \"remove_args\" object verbatim to the matching remove tool."});
  } else if (candidateCount > 0) {
    out.next_steps.push_back(
        "Pick an entry from candidates and pass its example_call to service_export_add (add \"public\": "
        "true and proto \"http\" for a public HTTPS URL).");
  } else {
    out.next_steps.push_back(
        "Nothing is published and no host reports a container to publish. Call host_list: if there is "
        "no online host, enroll one with host_enroll first.");
  }
  return out;
}

}  // namespace

const toolSpec& serviceListTool() {
  // The spec is given a pointer into this string, so the string must be static. Declared before t,
  // it is built first and destroyed after it.
  static const std::string text = std::string(kServiceListText) + kPageSentence;
  // The page size given to the schema is the same constant the pager uses in serviceList, so the
  // documented and the applied size change together.
  static const toolSpec t = bindTool<serviceListIn, serviceListOut>(
      {.name = "service_list",
       .title = "List published services and export candidates",
       .hints = hint::readOnly,
       .scope = "read or services:manage",
       .text = text.c_str()},
      serviceList, pagedSchema(jsonio::inputSchema<serviceListIn>(), kServicePage));
  return t;
}

}  // namespace mcpserver
