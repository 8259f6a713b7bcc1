// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

// The functions here have the same names and signatures as those in the files that hold the real
// handlers. C++ allows one definition of each per program, so this file cannot be linked together
// with any of those files.
const Command& cmdUptimeList() {
  static const Command c = command<Options>({.words = {"uptime", "list"},
                                             .args = Args::Raw,
                                             .rows = {{"uptime list", {"list uptime monitors and their status"}}}},
                                            notBuilt);
  return c;
}

// The words and the usage row repeat those of the full command, so the usage listing reads the
// same either way. A change to one should be made in the other.
const Command& cmdUptimeOutages() {
  static const Command c = command<Options>({.words = {"uptime", "outages"},
                                             .args = Args::Raw,
                                             .rows = {{"uptime outages", {"show a monitor's recorded outages"}}}},
                                            notBuilt);
  return c;
}

// Uses plain Options, so none of the flags named in the usage row is bound here.
const Command& cmdUptimeCreate() {
  static const Command c = command<Options>(
      {.words = {"uptime", "create"},
       .args = Args::Raw,
       .rows = {{"uptime create", {"create an HTTP or TCP uptime monitor (-name -kind -target ...)"}}}},
      notBuilt);
  return c;
}

// The handler is notBuilt, as for the other commands here; nothing in this entry reaches the
// Console.
const Command& cmdUptimeUpdate() {
  static const Command c = command<Options>(
      {.words = {"uptime", "update"}, .args = Args::Raw, .rows = {{"uptime update", {"change a monitor"}}}}, notBuilt);
  return c;
}

// Carries no help text of its own, only the usage row.
const Command& cmdUptimeRm() {
  static const Command c = command<Options>(
      {.words = {"uptime", "rm"}, .args = Args::Raw, .rows = {{"uptime rm", {"remove a monitor"}}}}, notBuilt);
  return c;
}

// pause and resume are separate entries here too, so each keeps its own row in the usage text.
const Command& cmdUptimePause() {
  static const Command c = command<Options>(
      {.words = {"uptime", "pause"}, .args = Args::Raw, .rows = {{"uptime pause", {"pause a monitor's probes"}}}},
      notBuilt);
  return c;
}

// Like its neighbours, a function-local static built on the first call.
const Command& cmdUptimeResume() {
  static const Command c = command<Options>(
      {.words = {"uptime", "resume"}, .args = Args::Raw, .rows = {{"uptime resume", {"resume a paused monitor"}}}},
      notBuilt);
  return c;
}

}  // namespace cli
