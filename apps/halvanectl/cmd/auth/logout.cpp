// logout: remove the stored token.
#include <fmt/core.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/settings.h"

namespace cli {

namespace {

// Removes the file without looking for it first and takes a false result as nothing stored. That
// is reported and ends as a success, so logging out twice is not an error.
void run(Env& env, Options&) {
  std::string dir = configDir(env.getenv);
  if (!removeStoredToken(dir)) {
    writeOut(env.out, "no stored token\n");
    return;
  }
  writeOut(env.out, fmt::format("removed {}\n", tokenPath(dir)));
  if (!env.getenv("HALVANE_TOKEN").empty() || !env.getenv("CONSOLE_TOKEN").empty()) {
    writeOut(env.out, "note: HALVANE_TOKEN is still set in this environment and will still be used\n");
  }
}

}  // namespace

const Command& cmdLogout() {
  static const Command c =
      command<Options>({.words = {"logout"},
                        .local = true,
                        .style = flags::Style::Exiting,
                        .help = "usage: {0} logout\n\n"
                                "Removes the token stored by `login`. Does not touch HALVANE_TOKEN,\n"
                                "which is set in your environment, not by this command.\n\n",
                        .rows = {{"logout", {"remove the stored token"}}}},
                       run);
  return c;
}

}  // namespace cli
