// export list: the exports the Console manages.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

std::string exportBackend(const apiclient::Export& e) {
  if (e.Kind == "proxy") return "\xe2\x86\x92 " + e.Upstream;
  return (e.Container.empty() ? e.Host : e.Container) + ":" + std::to_string(e.Port);
}

void cmdExportList(Invocation& inv) {
  auto exports = inv.api().Exports(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tAPP\tBACKEND\tPROTO\tPUBLIC\tAUTH");
  for (const auto& e : exports) {
    tab.row({e.Daemon, e.Name, exportBackend(e), e.Proto, e.Public ? "yes" : "-", e.Auth.empty() ? "none" : e.Auth});
  }
  tab.flush();
}

}  // namespace cli
