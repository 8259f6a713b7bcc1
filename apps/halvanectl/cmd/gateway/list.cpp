// gateway list: gateway publications with their live state, then pending ones.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/listing.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdGatewayList(Invocation& inv) {
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tPORT\tPROTO\tTARGET\tSTATE\tDETAIL");
  for (const auto& d : t.Daemons) {
    for (const auto& g : d.GatewayPorts) {
      std::string detail = !g.Error.empty() ? g.Error : orDash(flowsAndBytes(g.Stats));
      tab.row({d.Name, std::to_string(g.Port), g.protocol(), g.Target, g.State, detail});
    }
    for (const auto& g : d.PendingGateways) {
      tab.row({d.Name, std::to_string(g.Port), g.protocol(), g.Target, "pending", "-"});
    }
  }
  tab.flush();
}

}  // namespace cli
