// takedown list: public hostnames taken down, with the reason.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/table.h"

namespace cli {

namespace {

void run(Env& env, Options&) {
  auto takedowns = apiclient::InventoryAPI(env.api()).Takedowns(env.ctx);
  Table tab(env.out, "HOST\tREASON");
  for (const auto& t : takedowns) tab.row({t.Host, orDash(t.Reason)});
  tab.flush();
}

}  // namespace

const Command& cmdTakedownList() {
  static const Command c = command<Options>({.words = {"takedown", "list"}, .args = Args::Raw}, run);
  return c;
}

}  // namespace cli
