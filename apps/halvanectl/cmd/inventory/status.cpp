// status: the Console's health and a count of what the account holds.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cmd/commands.h"

namespace cli {

void cmdStatus(Invocation& inv) {
  // A failing health check ends the command before the topology is read.
  std::string health = inv.api().Health(inv.ctx);
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  size_t online = 0, apps = 0, ports = 0;
  for (const auto& d : t.Daemons) {
    online += d.Online();
    apps += d.Apps.size();
    ports += d.ProxyPorts.size();
  }
  writeOut(inv.io.out, fmt::format("console:     {}\n"
                                   "daemons:     {} ({} online)\n"
                                   "apps:        {}\n"
                                   "proxy ports: {}\n"
                                   "routes:      {}\n",
                                   health, t.Daemons.size(), online, apps, ports, t.Routes.size()));
}

}  // namespace cli
