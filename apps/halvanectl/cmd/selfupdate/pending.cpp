// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

const Command& cmdSelfUpdate() {
  static const Command c =
      command<Options>({.words = {"self-update"},
                        .local = true,
                        .args = Args::Raw,
                        .rows = {{"self-update", {"replace this executable with the version the Console publishes"}}}},
                       notBuilt);
  return c;
}

}  // namespace cli
