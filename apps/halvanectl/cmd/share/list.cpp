// share list: apps shared with other users.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  auto grants = apiclient::InventoryAPI(env.api()).Grants(env.ctx);
  Table tab(env.out, "TARGET\tSHARED WITH");
  for (const auto& g : grants) tab.row({g.Target, g.Grantee});
  tab.flush();
}

}  // namespace

const Command& cmdShareList() {
  static const Command c = command<Options>({.words = {"share", "list"}, .args = Args::Raw}, run);
  return c;
}

}  // namespace cli
