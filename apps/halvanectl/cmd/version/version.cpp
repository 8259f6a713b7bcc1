// version: the stamped version of this executable.
#include <fmt/core.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/version.h"

namespace cli {

namespace {
void run(Env& env, Options&) { writeOut(env.out, fmt::format("halvanectl {}\n", version())); }
}  // namespace

const Command& cmdVersion() {
  static const Command c = command<Options>(
      {.words = {"version"}, .local = true, .args = Args::Raw, .rows = {{"version", {"print the version"}}}}, run);
  return c;
}

}  // namespace cli
