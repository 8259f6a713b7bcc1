// takedown list: public hostnames taken down, with the reason.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdTakedownList(Invocation& inv) {
  auto takedowns = inv.api().Takedowns(inv.ctx);
  Table tab(inv.io.out, "HOST\tREASON");
  for (const auto& t : takedowns) tab.row({t.Host, orDash(t.Reason)});
  tab.flush();
}

}  // namespace cli
