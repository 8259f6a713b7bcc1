// gateway list: gateway publications with their live state, then pending ones.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/listing.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  Table tab(env.out, "DAEMON\tPORT\tPROTO\tTARGET\tSTATE\tDETAIL");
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

}  // namespace

const Command& cmdGatewayList() {
  static const Command c = command<Options>(
      {.words = {"gateway", "list"},
       .args = Args::Raw,
       .rows = {{"gateway list", {"list gateway publications with their live state"}}}},
      run);
  return c;
}

}  // namespace cli
