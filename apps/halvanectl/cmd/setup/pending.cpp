// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

const Command& cmdSetup() {
  static const Command c = command<Options>({.words = {"setup"},
                                             .local = true,
                                             .args = Args::Raw,
                                             .rows = {{"setup",
                                                       {"wire this workstation up: Console, token, PATH, automatic",
                                                        "updates and the MCP server in your agent hosts"}}}},
                                            notBuilt);
  return c;
}

}  // namespace cli
