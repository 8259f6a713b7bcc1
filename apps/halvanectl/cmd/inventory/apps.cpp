// apps: every app of every host.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/listing.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdApps(Invocation& inv) {
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON/APP\tPROTO\tLOCAL\tPUBLIC HOST\tNOTE");
  for (const auto& d : t.Daemons) {
    for (const auto& a : d.Apps) {
      std::string local, note = "-";
      if (a.Kind == "proxy") {
        local = "\xe2\x86\x92 " + a.Upstream;
        if (!a.Error.empty()) note = "not served: " + a.Error;
      } else {
        local = appLocal(a);
      }
      tab.row({d.Name + "/" + a.Name, a.Protocol, local, orDash(a.PublicHost), note});
    }
  }
  tab.flush();
}

}  // namespace cli
