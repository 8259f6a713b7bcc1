// viewer list [target]: who may open apps published with sign-in.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"

namespace cli {

namespace {

// Fetches the viewers of published apps, for one target or with no target named, and writes them
// as a JSON array or as a table with one row per target and viewer pair.
void run(Env& env, Options& o) {
  // Words after the first are ignored; without a word the target is empty.
  std::string target = o.args.empty() ? "" : o.args[0];
  auto viewers = apiclient::InventoryAPI(env.api()).AppViewers(env.ctx, target);
  // Returns before the table exists, so its header never mixes with the JSON.
  if (o.json) return writeJSONValue(env.out, viewers);
  Table tab(env.out, "TARGET\tVIEWER");
  for (const auto& v : viewers) tab.row({v.Target, v.Viewer});
  tab.flush();
}

}  // namespace

const Command& cmdViewerList() {
  static const Command c = command<Options>({.words = {"viewer", "list"},
                                             .args = Args::Leading,
                                             .json = "print the machine-readable array instead of the table",
                                             .complete = {{"1", "apps"}}},
                                            run);
  return c;
}

}  // namespace cli
