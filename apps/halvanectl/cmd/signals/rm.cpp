// signals rm: deletes a signal and its log for good.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/output.h"
#include "common.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  std::string word = signals::signalPositional(o, "rm");
  std::string id = signals::resolveSignal(env, word);
  apiclient::SignalsAPI(env.api()).DeleteSignal(env.ctx, id);
  writeOut(env.out, fmt::format("removed signal {} and its history\n", word));
}

}  // namespace

const Command& cmdSignalsRm() {
  static const Command c = command<Options>(
      {.words = {"signals", "rm"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .permanent = true,
       .help = "usage: {0} signals rm <signal>\n"
               "\n"
               "Permanently deletes a signal and its log. `{0} signals resolve` is the\n"
               "reversible way to close one. Deleting needs a session or operator\n"
               "credential, since no API-token scope covers deletion.\n"
               "\n",
       .rows = {{"signals rm", {"remove a signal"}}},
       .complete = {{"1", "signals"}}},
      run);
  return c;
}

}  // namespace cli
