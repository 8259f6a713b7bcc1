// viewer add | rm: who may open an app published with sign-in.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// Grants or revokes one viewer on one app through the publishing API, then prints a confirmation.
// One handler serves both words, and the confirmation comes after the call, so an error raised
// there leaves it unprinted.
struct Opts : Options {
  std::string user;
  void bind(flags::FlagSet& fs) { fs.stringVar(&user, "user", "", "Halvane username to allow (or remove)"); }
};

void run(Env& env, Opts& o) {
  // The last command word picks the action: "add" grants, and whatever else is registered here
  // revokes, so a further alias would revoke too.
  const std::string& sub = env.words.back();
  // Two targets are refused as well as none.
  if (o.args.size() != 1 || o.user.empty()) {
    errs::raisef("usage: halvanectl viewer {} <user/daemon/app> -user <username>", sub);
  }
  const std::string& target = o.args[0];
  apiclient::PublishingAPI api(env.api());
  if (sub == "add") {
    api.AddAppViewer(env.ctx, target, o.user);
    writeOut(env.out, fmt::format("{} may now open {}\n", o.user, target));
  } else {
    api.RemoveAppViewer(env.ctx, target, o.user);
    writeOut(env.out, fmt::format("{} can no longer open {}\n", o.user, target));
  }
}

}  // namespace

const Command& cmdViewer() {
  static const Command c = command<Opts>(
      {.words = {"viewer", "add"},
       .aliases = {"rm"},
       .args = Args::Leading,
       .rows = {{"viewer add|rm|list",
                 {"grant or revoke who may open an app that asks visitors to sign in", "(add|rm <user/daemon/app> -user <u>)"}}},
       .complete = {{"1", "apps"}}},
      run);
  return c;
}

}  // namespace cli
