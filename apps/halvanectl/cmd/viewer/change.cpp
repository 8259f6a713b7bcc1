// viewer add | rm: who may open an app published with sign-in.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdViewer(Invocation& inv) {
  const std::string sub = inv.words.back();
  std::string user;
  flags::FlagSet fs("viewer " + sub, flags::Style::Plain, &inv.io.err);
  fs.stringVar(&user, "user", "", "Halvane username to allow (or remove)");
  auto pos = flags::leadingPositionals(fs, inv.args);
  if (!pos || pos->size() != 1 || user.empty()) {
    errs::raisef("usage: halvanectl viewer {} <user/daemon/app> -user <username>", sub);
  }
  const std::string& target = (*pos)[0];
  if (sub == "add") {
    inv.api().AddAppViewer(inv.ctx, target, user);
    writeOut(inv.io.out, fmt::format("{} may now open {}\n", user, target));
  } else {
    inv.api().RemoveAppViewer(inv.ctx, target, user);
    writeOut(inv.io.out, fmt::format("{} can no longer open {}\n", user, target));
  }
}

}  // namespace cli
