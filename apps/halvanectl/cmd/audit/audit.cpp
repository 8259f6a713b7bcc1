// audit [-n N]: the control-plane audit log, newest first.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "timefmt/timefmt.h"

namespace cli {

void cmdAudit(Invocation& inv) {
  flags::FlagSet fs("audit", flags::Style::Plain, &inv.io.err);
  int64_t n = 100;
  fs.intVar(&n, "n", 100, "max entries (newest first)");
  fs.parse(inv.args);
  auto entries = inv.api().Audits(inv.ctx, n);
  Table tab(inv.io.out, "WHEN\tACTION\tDETAIL");
  for (const auto& e : entries) tab.row({timefmt::localDateTime(e.CreatedAt, true), e.Action, e.Detail});
  tab.flush();
}

}  // namespace cli
