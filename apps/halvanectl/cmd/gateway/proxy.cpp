// gateway proxy: which hosts have the HTTP Reverse Proxy on, and its apps.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdGatewayProxy(Invocation& inv) {
  if (!inv.args.empty() && (inv.args[0] == "on" || inv.args[0] == "off")) return cmdGatewayProxySwitch(inv);
  std::string only = inv.args.empty() ? "" : inv.args[0];
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tREVERSE PROXY\tAPP\tUPSTREAM\tSTATE");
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

}  // namespace cli
