// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

const Command& cmdFilesFolders() {
  static const Command c =
      command<Options>({.words = {"files", "folders"},
                        .args = Args::Raw,
                        .rows = {{"files folders", {"list the folders your hosts declare and their sharing"}}}},
                       notBuilt);
  return c;
}

const Command& cmdFilesEnable() {
  static const Command c = command<Options>({.words = {"files", "enable"},
                                             .args = Args::Raw,
                                             .rows = {{"files enable", {"share a declared folder (-mode ro|rw)"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdFilesDisable() {
  static const Command c = command<Options>(
      {.words = {"files", "disable"}, .args = Args::Raw, .rows = {{"files disable", {"stop sharing a folder"}}}},
      notBuilt);
  return c;
}

}  // namespace cli
