// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

const Command& cmdSignalsList() {
  static const Command c = command<Options>({.words = {"signals", "list"},
                                             .args = Args::Raw,
                                             .rows = {{"signals list", {"list signals and their open episodes"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdSignalsShow() {
  static const Command c = command<Options>({.words = {"signals", "show"},
                                             .args = Args::Raw,
                                             .rows = {{"signals show", {"show one signal with its recent reports"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdSignalsSend() {
  static const Command c = command<Options>(
      {.words = {"signals", "send"}, .args = Args::Raw, .rows = {{"signals send", {"report a signal under a key"}}}},
      notBuilt);
  return c;
}

const Command& cmdSignalsResolve() {
  static const Command c = command<Options>({.words = {"signals", "resolve"},
                                             .args = Args::Raw,
                                             .rows = {{"signals resolve", {"resolve a signal's open episode"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdSignalsUpdate() {
  static const Command c = command<Options>(
      {.words = {"signals", "update"}, .args = Args::Raw, .rows = {{"signals update", {"retune a signal"}}}}, notBuilt);
  return c;
}

const Command& cmdSignalsRm() {
  static const Command c = command<Options>(
      {.words = {"signals", "rm"}, .args = Args::Raw, .rows = {{"signals rm", {"remove a signal"}}}}, notBuilt);
  return c;
}

const Command& cmdSignalsSources() {
  static const Command c = command<Options>(
      {.words = {"signals", "sources"}, .args = Args::Raw, .rows = {{"signals sources", {"list ingest sources"}}}},
      notBuilt);
  return c;
}

const Command& cmdSignalsSourceAdd() {
  static const Command c =
      command<Options>({.words = {"signals", "source", "add"},
                        .args = Args::Raw,
                        .rows = {{"signals source add", {"create an ingest source and print its report URL"}}}},
                       notBuilt);
  return c;
}

const Command& cmdSignalsSourceRm() {
  static const Command c = command<Options>({.words = {"signals", "source", "rm"},
                                             .args = Args::Raw,
                                             .rows = {{"signals source rm", {"revoke an ingest source"}}}},
                                            notBuilt);
  return c;
}

}  // namespace cli
