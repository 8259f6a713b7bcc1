// apps: every app of every host.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/listing.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdApps(Invocation& inv) {
  Table tab(inv.io.out, "DAEMON/APP\tPROTO\tLOCAL\tPUBLIC HOST\tNOTE");
  // Rows are made as the apps are decoded: an account with tens of
  // thousands of apps is never held as records.
  inv.api().TopologyApps(inv.ctx, [&tab](const std::string& daemon, const apiclient::App& a) {
    std::string local, note = "-";
    if (a.Kind == "proxy") {
      local = "\xe2\x86\x92 " + a.Upstream;
      if (!a.Error.empty()) note = "not served: " + a.Error;
    } else {
      local = appLocal(a);
    }
    tab.row({daemon + "/" + a.Name, a.Protocol, local, orDash(a.PublicHost), note});
  });
  tab.flush();
}

}  // namespace cli
