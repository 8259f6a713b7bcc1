// proxy-ports: bound proxy ports, then the ones assigned but not bound yet.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdProxyPorts(Invocation& inv) {
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tLISTEN\tPROTO\tTARGET\tSOURCE\tSTATE\tFLOWS D/R\tBYTES D/R");
  for (const auto& d : t.Daemons) {
    for (const auto& p : d.ProxyPorts) {
      std::string flows = "-", bytes = "-";
      if (p.Stats) {
        flows = fmt::format("{}/{}", p.Stats->DirectFlows, p.Stats->RelayFlows);
        bytes = fmt::format("{}/{}", p.Stats->DirectBytes, p.Stats->RelayBytes);
      }
      tab.row({d.Name, p.Listen, p.protocol(), p.Target, p.Source.empty() ? "config" : p.Source, "bound", flows, bytes});
    }
    for (const auto& p : d.PendingAssigned) {
      tab.row({d.Name, p.Listen, p.protocol(), p.Target, "console", "pending", "-", "-"});
    }
  }
  tab.flush();
}

}  // namespace cli
