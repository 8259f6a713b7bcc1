// usage: per-app transferred bytes.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  auto usage = apiclient::InventoryAPI(env.api()).Usage(env.ctx);
  Table tab(env.out, "TARGET\tBYTES IN\tBYTES OUT");
  for (const auto& u : usage) tab.row({u.Target, std::to_string(u.BytesIn), std::to_string(u.BytesOut)});
  tab.flush();
}

}  // namespace

const Command& cmdUsage() {
  static const Command c =
      command<Options>({.words = {"usage"}, .args = Args::Raw, .rows = {{"usage", {"per-app transferred bytes"}}}}, run);
  return c;
}

}  // namespace cli
