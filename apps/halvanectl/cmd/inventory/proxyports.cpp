// proxy-ports: bound proxy ports, then the ones assigned but not bound yet.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/jsonlist.h"
#include "cli/table.h"

namespace cli {

namespace {

// A bound proxy port, or one assigned and not bound yet.
struct hostProxyPort {
  // Bound and Pending share one type, so swapping them in an initializer would compile and report
  // a waiting port as bound. run sets exactly one of them.
  std::string Daemon;
  std::optional<apiclient::ProxyPort> Bound, Pending;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxyPort>;
    return std::make_tuple(F::req("daemon", &hostProxyPort::Daemon), F::omit("proxy_port", &hostProxyPort::Bound),
                           F::omit("pending", &hostProxyPort::Pending));
  }
};

void run(Env& env, Options& o) {
  apiclient::InventoryAPI api(env.api());
  if (o.json) {
    JSONList list;
    api.TopologyEach(env.ctx, [&list](const apiclient::Daemon& d) {
      // Bound ports come first within each host, then the assigned ones, in the same order as the
      // table rows.
      for (const auto& p : d.ProxyPorts) list.add(hostProxyPort{d.Name, p, std::nullopt});
      for (const auto& p : d.PendingAssigned) list.add(hostProxyPort{d.Name, std::nullopt, p});
    });
    return list.write(env.out);
  }
  Table tab(env.out, "DAEMON\tLISTEN\tPROTO\tTARGET\tSOURCE\tSTATE\tFLOWS D/R\tBYTES D/R");
  api.TopologyEach(env.ctx, [&tab](const apiclient::Daemon& d) {
    for (const auto& p : d.ProxyPorts) {
      // The dashes stay when a port has no statistics, which keeps "nothing known" apart from a
      // real count of zero.
      std::string flows = "-", bytes = "-";
      if (p.Stats) {
        // Direct comes before relay, as the D/R in the header says: 3 direct flows and 1 relayed
        // give "3/1". The bytes follow the same order.
        flows = fmt::format("{}/{}", p.Stats->DirectFlows, p.Stats->RelayFlows);
        bytes = fmt::format("{}/{}", p.Stats->DirectBytes, p.Stats->RelayBytes);
      }
      // An empty source is shown as "config"; any other value is printed as it stands.
      tab.row({d.Name, p.Listen, p.protocol(), p.Target, p.Source.empty() ? "config" : p.Source, "bound", flows, bytes});
    }
    for (const auto& p : d.PendingAssigned) {
      // Source and state are fixed words here: being in the pending list is what makes the port
      // "console" and "pending". It is not bound yet, so it has no flows or bytes to show.
      tab.row({d.Name, p.Listen, p.protocol(), p.Target, "console", "pending", "-", "-"});
    }
  });
  tab.flush();
}

}  // namespace

// The sentence for -json is also what makes the flag's meaning differ from the table: one array
// element per port.
const Command& cmdProxyPorts() {
  static const Command c =
      command<Options>({.words = {"proxy-ports"},
                        .args = Args::Raw,
                        .json = "print each proxy port with its host as a machine-readable array instead of the table",
                        .rows = {{"proxy-ports", {"list proxy ports, bound and pending"}}}},
                       run);
  return c;
}

}  // namespace cli
