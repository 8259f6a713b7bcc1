// export list: the exports the Console manages.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"

namespace cli {

namespace {

// Fetches the account's exports and prints them either whole as JSON or as one table row each. The
// BACKEND cell depends on the kind of export: a proxy shows its upstream URL, while others show
// where the port lives.
std::string exportBackend(const apiclient::Export& e) {
  if (e.Kind == "proxy") return "\xe2\x86\x92 " + e.Upstream;
  // Container web on port 8080 gives "web:8080"; with no container, the host takes its place.
  return (e.Container.empty() ? e.Host : e.Container) + ":" + std::to_string(e.Port);
}

void run(Env& env, Options& o) {
  auto exports = apiclient::InventoryAPI(env.api()).Exports(env.ctx);
  if (o.json) return writeJSONValue(env.out, exports);
  Table tab(env.out, "DAEMON\tAPP\tBACKEND\tPROTO\tPUBLIC\tAUTH");
  for (const auto& e : exports) {
    // Cells follow the header's column order. An empty Auth is shown as "none", so the column is
    // never blank.
    tab.row({e.Daemon, e.Name, exportBackend(e), e.Proto, e.Public ? "yes" : "-", e.Auth.empty() ? "none" : e.Auth});
  }
  tab.flush();
}

}  // namespace

const Command& cmdExportList() {
  static const Command c = command<Options>({.words = {"export", "list"},
                                             .args = Args::Raw,
                                             .json = "print the machine-readable array instead of the table",
                                             .rows = {{"export list", {"list exports, applied and pending"}}}},
                                            run);
  return c;
}

}  // namespace cli
