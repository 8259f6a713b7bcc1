// usage: per-app transferred bytes.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdUsage(Invocation& inv) {
  auto usage = inv.api().Usage(inv.ctx);
  Table tab(inv.io.out, "TARGET\tBYTES IN\tBYTES OUT");
  for (const auto& u : usage) tab.row({u.Target, std::to_string(u.BytesIn), std::to_string(u.BytesOut)});
  tab.flush();
}

}  // namespace cli
