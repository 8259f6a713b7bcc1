// daemon rm: revokes a host. The Console deletes it with everything it
// published; its certificate stops working when it next connects.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"

namespace cli {

void cmdDaemonRm(Invocation& inv) {
  const std::string& host = inv.args.at(0);
  inv.api().RemoveDaemon(inv.ctx, host);
  writeOut(inv.io.out, fmt::format("revoked host {}\n", host));
}

}  // namespace cli
