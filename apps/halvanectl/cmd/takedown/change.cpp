// takedown add | rm: disabling a public hostname for abuse, and lifting it.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdTakedownAdd(Invocation& inv) {
  std::string reason;
  flags::FlagSet fs("takedown add", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&reason, "reason", "", "why the host is disabled (recorded)");
  auto pos = flags::leadingPositionals(fs, inv.args);
  if (!pos || pos->size() != 1) errs::raise("usage: halvanectl takedown add <host> [-reason ...]");
  const std::string& host = (*pos)[0];
  inv.api().AddTakedown(inv.ctx, host, reason);
  writeOut(inv.io.out, fmt::format("took down {}\n", host));
}

void cmdTakedownRm(Invocation& inv) {
  if (inv.args.empty()) errs::raise("usage: halvanectl takedown rm <host>");
  inv.api().RemoveTakedown(inv.ctx, inv.args[0]);
  writeOut(inv.io.out, fmt::format("lifted takedown on {}\n", inv.args[0]));
}

}  // namespace cli
