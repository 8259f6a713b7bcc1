// usage: per-app transferred bytes.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  // The whole list is fetched first, and both output forms work from it.
  auto usage = apiclient::InventoryAPI(env.api()).Usage(env.ctx);
  if (o.json) return writeJSONValue(env.out, usage);
  Table tab(env.out, "TARGET\tBYTES IN\tBYTES OUT");
  // Rows keep the order of the answer and show plain byte counts, without units or a total. An
  // empty answer leaves the header with no rows under it.
  for (const auto& u : usage) tab.row({u.Target, std::to_string(u.BytesIn), std::to_string(u.BytesOut)});
  tab.flush();
}

}  // namespace

const Command& cmdUsage() {
  static const Command c = command<Options>({.words = {"usage"},
                                             .args = Args::Raw,
                                             .json = "print the machine-readable array instead of the table",
                                             .rows = {{"usage", {"per-app transferred bytes"}}}},
                                            run);
  return c;
}

}  // namespace cli
