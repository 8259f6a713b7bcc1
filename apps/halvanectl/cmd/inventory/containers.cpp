// containers: what the hosts' container inventories found.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/jsonlist.h"
#include "cli/table.h"

namespace cli {

namespace {

// Pairs a container with its host, because container records are listed flat and the name of a
// container alone would not say where it runs.
struct hostContainer {
  std::string Daemon;
  apiclient::Container Container;
  static auto jsonFields() {
    using F = jsonio::Fields<hostContainer>;
    return std::make_tuple(F::req("daemon", &hostContainer::Daemon), F::req("container", &hostContainer::Container));
  }
};

void run(Env& env, Options& o) {
  apiclient::InventoryAPI api(env.api());
  if (o.json) {
    JSONList list;
    // Hosts without containers add nothing, so an account with none gives a list without elements.
    api.TopologyEach(env.ctx, [&list](const apiclient::Daemon& d) {
      for (const auto& c : d.Containers) list.add(hostContainer{d.Name, c});
    });
    return list.write(env.out);
  }
  Table tab(env.out, "DAEMON\tCONTAINER\tIMAGE\tPORTS");
  api.TopologyEach(env.ctx, [&tab](const apiclient::Daemon& d) {
    for (const auto& c : d.Containers) {
      // Starts afresh for each container; ports must not carry over from the row before.
      std::string ports;
      for (const auto& p : c.Ports) {
        // The blank goes in front of all but the first port, which leaves none at the end: 80 tcp
        // and 53 udp become "80/tcp 53/udp".
        if (!ports.empty()) ports += ' ';
        ports += std::to_string(p.Port) + "/" + p.Proto;
      }
      // A container can have no ports, which leaves the text empty, hence orDash.
      tab.row({d.Name, c.Name, c.Image, orDash(ports)});
    }
  });
  tab.flush();
}

}  // namespace

const Command& cmdContainers() {
  static const Command c =
      command<Options>({.words = {"containers"},
                        .args = Args::Raw,
                        .json = "print each container with its host as a machine-readable array instead of the table",
                        .rows = {{"containers", {"list the containers your hosts discovered"}}}},
                       run);
  return c;
}

}  // namespace cli
