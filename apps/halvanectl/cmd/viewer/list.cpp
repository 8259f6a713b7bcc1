// viewer list [target]: who may open apps published with sign-in.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/table.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdViewerList(Invocation& inv) {
  flags::FlagSet fs("viewer list", flags::Style::Plain, &inv.io.err);
  auto pos = flags::leadingPositionals(fs, inv.args);
  std::string target = pos && !pos->empty() ? (*pos)[0] : "";
  auto viewers = inv.api().AppViewers(inv.ctx, target);
  Table tab(inv.io.out, "TARGET\tVIEWER");
  for (const auto& v : viewers) tab.row({v.Target, v.Viewer});
  tab.flush();
}

}  // namespace cli
