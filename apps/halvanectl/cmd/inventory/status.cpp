// status: the Console's health and a count of what the account holds.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

struct statusJSON {
  std::string Console;
  int64_t Daemons = 0, Online = 0, Apps = 0, ProxyPorts = 0, Routes = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<statusJSON>;
    return std::make_tuple(F::req("console", &statusJSON::Console), F::req("daemons", &statusJSON::Daemons),
                           F::req("online", &statusJSON::Online), F::req("apps", &statusJSON::Apps),
                           F::req("proxy_ports", &statusJSON::ProxyPorts), F::req("routes", &statusJSON::Routes));
  }
};

void run(Env& env, Options& o) {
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
  if (o.json) {
    return writeJSONValue(env.out, statusJSON{health, static_cast<int64_t>(t.Daemons.size()),
                                              static_cast<int64_t>(online), static_cast<int64_t>(apps),
                                              static_cast<int64_t>(ports), static_cast<int64_t>(t.Routes.size())});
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
  static const Command c =
      command<Options>({.words = {"status"},
                        .args = Args::Raw,
                        .json = "print the machine-readable counts instead of the lines",
                        .rows = {{"status", {"Console health, version and a count of hosts and apps"}}}},
                       run);
  return c;
}

}  // namespace cli
