// signals source rm: revokes a source; its URL answers 404 from then on.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/output.h"
#include "common.h"

namespace cli {

namespace {

// Takes a source name from the command line, deletes that source through the API and confirms it
// in one line. The confirmation comes after the delete call, so an exception from the call leaves
// no message that claims success.
void run(Env& env, Options& o) {
  std::string name = signals::signalPositional(o, "source rm");
  apiclient::SignalsAPI(env.api()).DeleteSignalSource(env.ctx, name);
  writeOut(env.out, fmt::format("revoked source {}: its URL now 404s. Signals it already reported are kept.\n", name));
}

}  // namespace

const Command& cmdSignalsSourceRm() {
  // No JSON help text is set here: the delete call's result is not used, so the handler has no
  // record to print.
  static const Command c = command<Options>({.words = {"signals", "source", "rm"},
                                             .args = Args::Leading,
                                             .style = flags::Style::Tolerant,
                                             .permanent = true,
                                             .help = signals::kSourcesHelp,
                                             .rows = {{"signals source rm", {"revoke an ingest source"}}}},
                                            run);
  return c;
}

}  // namespace cli
