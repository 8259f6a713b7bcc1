// export rm: removes a Console-managed export.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "strs/strs.h"

namespace cli {

void cmdExportRm(Invocation& inv) {
  std::string daemon, name;
  flags::FlagSet fs("export rm", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&daemon, "daemon", "", "daemon hosting the export");
  fs.stringVar(&name, "name", "", "app name to remove");
  fs.parse(inv.args);
  if (daemon.empty() || name.empty()) errs::raise("-daemon and -name are required");
  inv.api().RemoveExport(inv.ctx, daemon, name);
  writeOut(inv.io.out, fmt::format("removed export {} on {}\n", strs::quote(name), daemon));
}

}  // namespace cli
