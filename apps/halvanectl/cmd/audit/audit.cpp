// audit [-n N]: the control-plane audit log, newest first.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

struct Opts : Options {
  // The same 100 is passed to intVar and named in the usage row; change all three together.
  int64_t n = 100;
  void bind(flags::FlagSet& fs) { fs.intVar(&n, "n", 100, "max entries (newest first)"); }
};

void run(Env& env, Opts& o) {
  auto entries = apiclient::InventoryAPI(env.api()).Audits(env.ctx, o.n);
  // Returns before the table is created, so -json output holds no header. Both forms keep the
  // order the API returned, as nothing is sorted here.
  if (o.json) return writeJSONValue(env.out, entries);
  Table tab(env.out, "WHEN\tACTION\tDETAIL");
  for (const auto& e : entries) tab.row({timefmt::localDateTime(e.CreatedAt, true), e.Action, e.Detail});
  tab.flush();
}

}  // namespace

const Command& cmdAudit() {
  // A function-local static, so the reference handed out stays valid until the program exits.
  static const Command c = command<Opts>({.words = {"audit"},
                                          .json = "print the machine-readable array instead of the table",
                                          .rows = {{"audit", {"control-plane audit log (-n 100)"}}}},
                                         run);
  return c;
}

}  // namespace cli
