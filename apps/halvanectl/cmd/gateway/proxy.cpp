// gateway proxy: which hosts have the HTTP Reverse Proxy on, and its apps.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/jsonlist.h"
#include "cli/table.h"

namespace cli {

namespace {

// A host's HTTP Reverse Proxy switch with its proxy apps, served and
// pending.
struct hostProxy {
  // The order of these fields matters: asJSON fills them by position, with both lists empty at
  // first.
  std::string Daemon;
  bool ProxyEnabled = false;
  std::vector<apiclient::App> Apps;
  std::vector<apiclient::Export> PendingExports;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxy>;
    return std::make_tuple(F::req("daemon", &hostProxy::Daemon), F::req("proxy_enabled", &hostProxy::ProxyEnabled),
                           F::req("apps", &hostProxy::Apps), F::req("pending_exports", &hostProxy::PendingExports));
  }
};

// The hosts the table has rows for.
void asJSON(Env& env, const apiclient::InventoryAPI& api, const std::string& only) {
  JSONList list;
  api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
    // Returning from the callback skips this host alone; the walk goes on to the next one.
    if (!only.empty() && d.Name != only) return;
    hostProxy h{d.Name, d.ProxyEnabled, {}, {}};
    for (const auto& a : d.Apps) {
      // Apps of other kinds are dropped, so the lists hold proxy apps and not all that the host
      // publishes.
      if (a.Kind == "proxy") h.Apps.push_back(a);
    }
    for (const auto& e : d.PendingExports) {
      if (e.Kind == "proxy") h.PendingExports.push_back(e);
    }
    // Keeps a host that has a proxy app, a pending one or the switch on. A host named on the
    // command line is kept regardless, so asking about one with the switch off and no apps still
    // gives an element. The table's last test follows the same rule; change both together.
    if (!h.Apps.empty() || !h.PendingExports.empty() || d.ProxyEnabled || !only.empty()) list.add(h);
  });
  list.write(env.out);
}

void run(Env& env, Options& o) {
  // The first word, if given, limits the output to the host of exactly that name; an empty string
  // means no limit.
  std::string only = o.args.empty() ? "" : o.args[0];
  apiclient::InventoryAPI api(env.api());
  if (o.json) return asJSON(env, api, only);
  Table tab(env.out, "DAEMON\tREVERSE PROXY\tAPP\tUPSTREAM\tSTATE");
  api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
    if (!only.empty() && d.Name != only) return;
    std::string sw = d.ProxyEnabled ? "on" : "off";
    // Records whether this host got a row, which decides below if it needs a placeholder.
    bool any = false;
    for (const auto& a : d.Apps) {
      if (a.Kind != "proxy") continue;
      any = true;
      // An app with an error is still listed, with the reason in the state column, so that a
      // failing app does not simply vanish.
      tab.row({d.Name, sw, a.Name, a.Upstream, a.Error.empty() ? "serving" : "not served: " + a.Error});
    }
    for (const auto& e : d.PendingExports) {
      if (e.Kind != "proxy") continue;
      any = true;
      // A pending app on a host whose switch is off gets the command that turns it on, since
      // waiting alone would not help.
      tab.row({d.Name, sw, e.Name, e.Upstream,
               d.ProxyEnabled ? "pending" : "pending: switch off (gateway proxy on " + d.Name + ")"});
    }
    // Without this row a host with the switch on and no apps would be missing from the table. A
    // host that is off and has no apps shows up just when it was asked for by name.
    if (!any && (d.ProxyEnabled || !only.empty())) tab.row({d.Name, sw, "-", "-", "-"});
  });
  tab.flush();
}

}  // namespace

const Command& cmdGatewayProxy() {
  static const Command c = command<Options>(
      {.words = {"gateway", "proxy"},
       .args = Args::Raw,
       .json = "print each shown host's switch and proxy apps as a machine-readable array instead of the table",
       .rows = {{"gateway proxy", {"show which hosts have the HTTP Reverse Proxy on"}}},
       .complete = {{"1", "hosts"}}},
      run);
  return c;
}

}  // namespace cli
