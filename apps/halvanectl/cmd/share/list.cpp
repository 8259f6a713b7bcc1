// share list: apps shared with other users.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  auto grants = apiclient::InventoryAPI(env.api()).Grants(env.ctx);
  if (o.json) return writeJSONValue(env.out, grants);
  Table tab(env.out, "TARGET\tSHARED WITH");
  for (const auto& g : grants) tab.row({g.Target, g.Grantee});
  tab.flush();
}

}  // namespace

const Command& cmdShareList() {
  static const Command c = command<Options>(
      {.words = {"share", "list"}, .args = Args::Raw, .json = "print the machine-readable array instead of the table"},
      run);
  return c;
}

}  // namespace cli
