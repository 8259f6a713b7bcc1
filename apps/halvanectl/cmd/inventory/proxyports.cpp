// proxy-ports: bound proxy ports, then the ones assigned but not bound yet.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  Table tab(env.out, "DAEMON\tLISTEN\tPROTO\tTARGET\tSOURCE\tSTATE\tFLOWS D/R\tBYTES D/R");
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

}  // namespace

const Command& cmdProxyPorts() {
  static const Command c = command<Options>(
      {.words = {"proxy-ports"}, .args = Args::Raw, .rows = {{"proxy-ports", {"list proxy ports, bound and pending"}}}},
      run);
  return c;
}

}  // namespace cli
