// share add | rm: sharing an app with another user.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

struct Opts : Options {
  std::string with;
  void bind(flags::FlagSet& fs) { fs.stringVar(&with, "with", "", "username the app is shared with"); }
};

void run(Env& env, Opts& o) {
  const std::string& sub = env.words.back();
  if (o.args.size() != 1 || o.with.empty()) {
    errs::raisef("usage: halvanectl share {} <user/daemon/app> -with <username>", sub);
  }
  const std::string& target = o.args[0];
  apiclient::PublishingAPI api(env.api());
  if (sub == "add") {
    api.AddGrant(env.ctx, target, o.with);
    writeOut(env.out, fmt::format("shared {} with {}\n", target, o.with));
  } else {
    api.RevokeGrant(env.ctx, target, o.with);
    writeOut(env.out, fmt::format("revoked {} from {}\n", target, o.with));
  }
}

}  // namespace

const Command& cmdShare() {
  static const Command c = command<Opts>(
      {.words = {"share", "add"},
       .aliases = {"rm"},
       .args = Args::Leading,
       .rows = {{"share add|rm|list", {"share an app with another user (add|rm <user/daemon/app> -with <u>)"}}},
       .complete = {{"1", "apps"}}},
      run);
  return c;
}

}  // namespace cli
