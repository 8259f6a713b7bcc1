// gateway proxy: which hosts have the HTTP Reverse Proxy on, and its apps.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  std::string only = o.args.empty() ? "" : o.args[0];
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  Table tab(env.out, "DAEMON\tREVERSE PROXY\tAPP\tUPSTREAM\tSTATE");
  for (const auto& d : t.Daemons) {
    if (!only.empty() && d.Name != only) continue;
    std::string sw = d.ProxyEnabled ? "on" : "off";
    bool any = false;
    for (const auto& a : d.Apps) {
      if (a.Kind != "proxy") continue;
      any = true;
      tab.row({d.Name, sw, a.Name, a.Upstream, a.Error.empty() ? "serving" : "not served: " + a.Error});
    }
    for (const auto& e : d.PendingExports) {
      if (e.Kind != "proxy") continue;
      any = true;
      tab.row({d.Name, sw, e.Name, e.Upstream,
               d.ProxyEnabled ? "pending" : "pending: switch off (gateway proxy on " + d.Name + ")"});
    }
    if (!any && (d.ProxyEnabled || !only.empty())) tab.row({d.Name, sw, "-", "-", "-"});
  }
  tab.flush();
}

}  // namespace

const Command& cmdGatewayProxy() {
  static const Command c = command<Options>(
      {.words = {"gateway", "proxy"},
       .args = Args::Raw,
       .rows = {{"gateway proxy", {"show which hosts have the HTTP Reverse Proxy on"}}}, .complete = {{"1", "hosts"}}},
      run);
  return c;
}

}  // namespace cli
