// daemons: one row per host with its connection state.
#include <chrono>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/jsonlist.h"
#include "cli/output.h"
#include "cli/table.h"
#include "flags/values.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

// Time since the connection started, rounded to whole seconds; the zero
// time means it never did.
std::string uptime(const std::string& connectedAt, std::chrono::system_clock::time_point now) {
  // Text that does not parse is treated like the zero time and gives a dash, so one odd record
  // does not stop the listing.
  auto since = timefmt::parseRFC3339(connectedAt);
  if (!since || timefmt::isZero(*since)) return "-";
  // Rounds to the nearest second and does not cut off: 89.6 seconds become 90. An exact half goes
  // to the even second, so 2.5 becomes 2.
  auto rounded = std::chrono::round<std::chrono::seconds>(now - *since);
  return flags::formatDuration(rounded);
}

void run(Env& env, Options& o) {
  apiclient::InventoryAPI api(env.api());
  if (o.json) {
    JSONList list;
    // The host's record goes in whole and needs no wrapper struct, since it already carries its
    // name.
    api.TopologyEach(env.ctx, [&list](const apiclient::Daemon& d) { list.add(d); });
    return list.write(env.out);
  }
  // Taken once before the walk, so that all rows measure their uptime against the same moment.
  auto now = env.now();
  Table tab(env.out, "NAME\tSTATE\tVERSION\tREMOTE\tUP\tAPPS\tPROXY PORTS");
  api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
    bool on = d.Online();
    // Uptime is worked out for connected hosts alone; an offline host may still carry a
    // ConnectedAt, and counting from it would show a connection that is gone.
    tab.row({d.Name, on ? "online" : "offline", d.Version.empty() ? "unknown" : d.Version, orDash(d.RemoteAddr),
             on ? uptime(d.ConnectedAt, now) : "-", std::to_string(d.Apps.size()), std::to_string(d.ProxyPorts.size())});
  });
  tab.flush();
}

}  // namespace

const Command& cmdDaemons() {
  static const Command c =
      command<Options>({.words = {"daemons"},
                        .args = Args::Raw,
                        .json = "print the hosts' records as a machine-readable array instead of the table",
                        .rows = {{"daemons", {"list daemons"}}}},
                       run);
  return c;
}

}  // namespace cli
