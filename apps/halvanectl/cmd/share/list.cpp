// share list: apps shared with other users.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"

namespace cli {

void cmdShareList(Invocation& inv) {
  auto grants = inv.api().Grants(inv.ctx);
  Table tab(inv.io.out, "TARGET\tSHARED WITH");
  for (const auto& g : grants) tab.row({g.Target, g.Grantee});
  tab.flush();
}

}  // namespace cli
