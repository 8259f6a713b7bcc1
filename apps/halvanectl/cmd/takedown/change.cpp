// takedown add | rm: disabling a public hostname for abuse, and lifting it.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// Takes a public hostname down, with an optional recorded reason, or lifts the takedown again.
// Each handler checks its arguments, makes one API call and then prints a confirmation, so an
// exception from the call leaves no success line. The two share no state and are bound to their
// words by separate descriptors.
struct AddOpts : Options {
  std::string reason;
  void bind(flags::FlagSet& fs) { fs.stringVar(&reason, "reason", "", "why the host is disabled (recorded)"); }
};

void add(Env& env, AddOpts& o) {
  // Exactly one host is required, so an unquoted reason of several words that spills into the
  // arguments is refused.
  if (o.args.size() != 1) usageError(env);
  const std::string& host = o.args[0];
  apiclient::PublishingAPI(env.api()).AddTakedown(env.ctx, host, o.reason);
  writeOut(env.out, fmt::format("took down {}\n", host));
}

void rm(Env& env, Options& o) {
  if (o.args.empty()) usageError(env);
  apiclient::PublishingAPI(env.api()).RemoveTakedown(env.ctx, o.args[0]);
  writeOut(env.out, fmt::format("lifted takedown on {}\n", o.args[0]));
}

}  // namespace

const Command& cmdTakedownAdd() {
  // The help row here covers add, rm and list together, so the other two takedown descriptors
  // carry no rows of their own.
  static const Command c = command<AddOpts>(
      {.words = {"takedown", "add"},
       .args = Args::Leading,
       .usage = "usage: halvanectl takedown add <host> [-reason ...]",
       .rows = {{"takedown add|rm|list",
                 {"take a public hostname down, lift it, or list takedowns", "(add <host> -reason <text>)"}}}},
      add);
  return c;
}

const Command& cmdTakedownRm() {
  static const Command c = command<Options>(
      {.words = {"takedown", "rm"}, .args = Args::Raw, .usage = "usage: halvanectl takedown rm <host>"}, rm);
  return c;
}

}  // namespace cli
