// containers: what the hosts' container inventories found.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  Table tab(env.out, "DAEMON\tCONTAINER\tIMAGE\tPORTS");
  for (const auto& d : t.Daemons) {
    for (const auto& c : d.Containers) {
      std::string ports;
      for (const auto& p : c.Ports) {
        if (!ports.empty()) ports += ' ';
        ports += std::to_string(p.Port) + "/" + p.Proto;
      }
      tab.row({d.Name, c.Name, c.Image, orDash(ports)});
    }
  }
  tab.flush();
}

}  // namespace

const Command& cmdContainers() {
  static const Command c = command<Options>(
      {.words = {"containers"}, .args = Args::Raw, .rows = {{"containers", {"list the containers your hosts discovered"}}}},
      run);
  return c;
}

}  // namespace cli
