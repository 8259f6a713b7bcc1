// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

const Command& cmdView() {
  static const Command c =
      command<Options>({.words = {"view"},
                        .args = Args::Raw,
                        .rows = {{"view", {"live topology in the terminal (-interval 1s, -once, -no-color)"}}}},
                       notBuilt);
  return c;
}

}  // namespace cli
