// gateway list: gateway publications with their live state, then pending ones.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/listing.h"
#include "cli/jsonlist.h"
#include "cli/table.h"

namespace cli {

namespace {

// A publication with its live state, or one not applied yet.
struct hostGateway {
  // run fills this by position: {name, g, nullopt} is a live publication and {name, nullopt, g} a
  // pending one. Exactly one of the two optionals is set, and a reader of the JSON tells the cases
  // apart by that.
  std::string Daemon;
  std::optional<apiclient::GatewayStatus> Live;
  std::optional<apiclient::Gateway> Pending;
  static auto jsonFields() {
    using F = jsonio::Fields<hostGateway>;
    return std::make_tuple(F::req("daemon", &hostGateway::Daemon), F::omit("gateway", &hostGateway::Live),
                           F::omit("pending", &hostGateway::Pending));
  }
};

// Both forms walk the hosts once through a callback and take live publications before pending ones
// within each host. The order is therefore per host: the pending rows of one host come before the
// live rows of the next.
void run(Env& env, Options& o) {
  apiclient::InventoryAPI api(env.api());
  if (o.json) {
    JSONList list;
    api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
      // The host's name is repeated in each element, so the array can stay flat instead of nesting
      // publications under hosts.
      for (const auto& g : d.GatewayPorts) list.add(hostGateway{d.Name, g, std::nullopt});
      for (const auto& g : d.PendingGateways) list.add(hostGateway{d.Name, std::nullopt, g});
    });
    return list.write(env.out);
  }
  Table tab(env.out, "DAEMON\tPORT\tPROTO\tTARGET\tSTATE\tDETAIL");
  api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
    for (const auto& g : d.GatewayPorts) {
      // An error takes the place of the traffic figures, as the column has room for one of them.
      std::string detail = !g.Error.empty() ? g.Error : orDash(flowsAndBytes(g.Stats));
      tab.row({d.Name, std::to_string(g.Port), g.protocol(), g.Target, g.State, detail});
    }
    for (const auto& g : d.PendingGateways) {
      // A pending publication carries no live state here, so the state is a fixed word and the
      // detail a dash.
      tab.row({d.Name, std::to_string(g.Port), g.protocol(), g.Target, "pending", "-"});
    }
  });
  // Comes after the walk, when the last host's rows have been added.
  tab.flush();
}

}  // namespace

const Command& cmdGatewayList() {
  static const Command c =
      command<Options>({.words = {"gateway", "list"},
                        .args = Args::Raw,
                        .json = "print each publication with its host as a machine-readable array instead of the table",
                        .rows = {{"gateway list", {"list gateway publications with their live state"}}}},
                       run);
  return c;
}

}  // namespace cli
