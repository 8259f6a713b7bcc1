// daemons: one row per host with its connection state.
#include <chrono>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"
#include "flags/values.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {
// Time since the connection started, rounded to whole seconds.
std::string uptime(const std::string& connectedAt) {
  auto since = timefmt::parseRFC3339(connectedAt);
  if (!since) return "-";
  auto d = std::chrono::system_clock::now() - *since;
  auto rounded = std::chrono::round<std::chrono::seconds>(d);
  return flags::formatDuration(rounded);
}
}  // namespace

void cmdDaemons(Invocation& inv) {
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "NAME\tSTATE\tVERSION\tREMOTE\tUP\tAPPS\tPROXY PORTS");
  for (const auto& d : t.Daemons) {
    bool on = d.Online();
    tab.row({d.Name, on ? "online" : "offline", d.Version.empty() ? "unknown" : d.Version, orDash(d.RemoteAddr),
             on ? uptime(d.ConnectedAt) : "-", std::to_string(d.Apps.size()), std::to_string(d.ProxyPorts.size())});
  }
  tab.flush();
}

}  // namespace cli
