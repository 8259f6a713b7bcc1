// status: the Console's health and a count of what the account holds.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// All the counts have the same type and are filled by position in run. A changed order here would
// still compile and put numbers under the wrong keys.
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
  // These are shared by the two callbacks below, which capture them by reference, and are complete
  // only once TopologyEach has returned.
  size_t daemons = 0, online = 0, apps = 0, ports = 0, routes = 0;
  // One pass does all the counting: the first callback sees hosts, the second routes. No records
  // are kept, so memory use here does not grow with the account.
  api.TopologyEach(
      env.ctx,
      [&](const apiclient::Daemon& d) {
        ++daemons;
        // Online() adds 1 or 0, so three hosts of which two are connected give 3 and 2.
        online += d.Online();
        apps += d.Apps.size();
        // Counts the bound ports; those in PendingAssigned, which proxy-ports lists as pending,
        // are not part of this number.
        ports += d.ProxyPorts.size();
      },
      [&routes](const apiclient::Route&) { ++routes; });
  if (o.json) {
    // The casts are needed because a braced initializer does not accept the narrowing from size_t
    // to int64_t.
    return writeJSONValue(env.out, statusJSON{health, static_cast<int64_t>(daemons), static_cast<int64_t>(online),
                                              static_cast<int64_t>(apps), static_cast<int64_t>(ports),
                                              static_cast<int64_t>(routes)});
  }
  // The labels are padded by hand so that the values line up; a longer label means padding the
  // others again.
  writeOut(env.out, fmt::format("console:     {}\n"
                                "daemons:     {} ({} online)\n"
                                "apps:        {}\n"
                                "proxy ports: {}\n"
                                "routes:      {}\n",
                                cellText(health), daemons, online, apps, ports, routes));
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
