// signals resolve: closes a signal; idempotent, and a later report reopens
// the same record.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/answer.h"
#include "cli/output.h"
#include "common.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  std::string id = signals::resolveSignal(env, signals::signalPositional(o, "resolve"));
  apiclient::SignalResolved r = apiclient::SignalsAPI(env.api()).ResolveSignal(env.ctx, id);
  requireAnswer({{"signal.key", !r.Signal.Key.empty()}});
  if (o.json) return writeJSONValue(env.out, r);
  const apiclient::Signal& s = r.Signal;
  if (r.Changed) {
    writeOut(env.out, fmt::format("resolved {} after {} occurrence(s): you were notified.\n"
                                  "reporting {} again reopens this same record.\n",
                                  s.Key, s.Count, s.Key));
  } else {
    writeOut(env.out, fmt::format("{} was already resolved: nothing changed, nobody was notified.\n", s.Key));
  }
}

}  // namespace

const Command& cmdSignalsResolve() {
  static const Command c = command<Options>(
      {.words = {"signals", "resolve"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable result instead of the summary",
       .permanent = true,
       .help = "usage: {0} signals resolve <signal> [-json]\n"
               "\n"
               "Resolves a signal. It is idempotent and not destructive: resolving a\n"
               "resolved signal changes nothing, and a later occurrence reopens the same\n"
               "record. That makes an unconditional all-clear at the end of every cron\n"
               "cycle safe. A signal also resolves itself after its ttl of silence.\n"
               "\n"
               "Needs a token with the signals scope.\n"
               "\n",
       .rows = {{"signals resolve", {"resolve a signal's open episode"}}},
       .complete = {{"1", "signals"}}},
      run);
  return c;
}

}  // namespace cli
