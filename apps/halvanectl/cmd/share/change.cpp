// share add | rm: sharing an app with another user.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdShare(Invocation& inv) {
  const std::string sub = inv.words.back();
  std::string with;
  flags::FlagSet fs("share " + sub, flags::Style::Plain, &inv.io.err);
  fs.stringVar(&with, "with", "", "username the app is shared with");
  auto pos = flags::leadingPositionals(fs, inv.args);
  if (!pos || pos->size() != 1 || with.empty()) {
    errs::raisef("usage: halvanectl share {} <user/daemon/app> -with <username>", sub);
  }
  const std::string& target = (*pos)[0];
  if (sub == "add") {
    inv.api().AddGrant(inv.ctx, target, with);
    writeOut(inv.io.out, fmt::format("shared {} with {}\n", target, with));
  } else {
    inv.api().RevokeGrant(inv.ctx, target, with);
    writeOut(inv.io.out, fmt::format("revoked {} from {}\n", target, with));
  }
}

}  // namespace cli
