// daemon rm: revokes a host. The Console deletes it with everything it
// published; its certificate stops working when it next connects.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  if (o.args.empty()) usageError(env);
  const std::string& host = o.args[0];
  apiclient::PublishingAPI(env.api()).RemoveDaemon(env.ctx, host);
  writeOut(env.out, fmt::format("revoked host {}\n", host));
}

}  // namespace

const Command& cmdDaemonRm() {
  static const Command c = command<Options>({.words = {"daemon", "rm"},
                                             .args = Args::Raw,
                                             .usage = "usage: halvanectl daemon rm <user/daemon>",
                                             .rows = {{"daemon rm", {"remove a host (daemon rm <user/daemon>)"}}},
                                             .complete = {{"1", "hosts"}}},
                                            run);
  return c;
}

}  // namespace cli
