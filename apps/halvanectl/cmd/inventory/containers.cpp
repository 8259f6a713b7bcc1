// containers: what the hosts' container inventories found.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdContainers(Invocation& inv) {
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tCONTAINER\tIMAGE\tPORTS");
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

}  // namespace cli
