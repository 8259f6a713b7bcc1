// status: the Console's health and a count of what the account holds.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  apiclient::InventoryAPI api(env.api());
  // A failing health check ends the command before the topology is read.
  std::string health = api.Health(env.ctx);
  apiclient::Topology t = api.Topology(env.ctx);
  size_t online = 0, apps = 0, ports = 0;
  for (const auto& d : t.Daemons) {
    online += d.Online();
    apps += d.Apps.size();
    ports += d.ProxyPorts.size();
  }
  writeOut(env.out, fmt::format("console:     {}\n"
                                "daemons:     {} ({} online)\n"
                                "apps:        {}\n"
                                "proxy ports: {}\n"
                                "routes:      {}\n",
                                cellText(health), t.Daemons.size(), online, apps, ports, t.Routes.size()));
}

}  // namespace

const Command& cmdStatus() {
  static const Command c = command<Options>(
      {.words = {"status"}, .args = Args::Raw, .rows = {{"status", {"Console health, version and a count of hosts and apps"}}}},
      run);
  return c;
}

}  // namespace cli
