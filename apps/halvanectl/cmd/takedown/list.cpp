// takedown list: public hostnames taken down, with the reason.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"

namespace cli {

namespace {

// Fetches the takedowns in one call and prints them as a JSON array or as a table of host and
// reason. An empty list takes the same path, with no rows added.
void run(Env& env, Options& o) {
  auto takedowns = apiclient::InventoryAPI(env.api()).Takedowns(env.ctx);
  if (o.json) return writeJSONValue(env.out, takedowns);
  Table tab(env.out, "HOST\tREASON");
  for (const auto& t : takedowns) tab.row({t.Host, orDash(t.Reason)});
  tab.flush();
}

}  // namespace

const Command& cmdTakedownList() {
  // There is no help row here because the one on takedown add already names list.
  static const Command c = command<Options>({.words = {"takedown", "list"},
                                             .args = Args::Raw,
                                             .json = "print the machine-readable array instead of the table"},
                                            run);
  return c;
}

}  // namespace cli
