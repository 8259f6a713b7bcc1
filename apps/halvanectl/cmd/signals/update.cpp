// signals update: retunes a signal's group, severity or ttl; only the flags
// given are sent.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/answer.h"
#include "cli/output.h"
#include "cli/table.h"
#include "common.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Turns the flags that were given into a patch, sends it for one signal and prints the record that
// comes back. The options hold plain values, which cannot tell an absent flag from an empty one,
// so the handler asks isSet before it fills the matching optional field of the patch. All flag
// checks run before the signal is looked up, so a bad argument fails without changing anything.
struct Opts : Options {
  std::string group, severity;
  int64_t ttl = 0;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&group, "group", "", "move it to this group (\"\" ungroups it)");
    fs.stringVar(&severity, "severity", "", "info, warning, error or critical");
    fs.intVar(&ttl, "ttl", 0,
              fmt::format("auto-resolve silence window in seconds ({}-{})", apiclient::kSignalTTLMin,
                          apiclient::kSignalTTLMax));
  }
};

void run(Env& env, Opts& o) {
  // args[0] is read further down without another check, so this relies on argFail not returning.
  if (o.args.empty()) signals::argFail("signals update needs a signal key or id\n  list them: halvanectl signals list");
  if (o.args.size() > 1) signals::argFail(fmt::format("name one signal at a time ({})", strs::join(o.args, ", ")));
  // A flag counts only when it was given, so -group "" is a change.
  apiclient::SignalPatch p;
  // The value is trimmed, so -group "  " ends up the same as -group "": the field is present but
  // empty, which ungroups the signal.
  if (o.isSet("group")) p.Group = std::string(strs::trim(o.group));
  if (o.isSet("severity")) {
    std::string s = signals::severityArg(o.severity, true);
    // An empty result from severityArg marks a value it did not accept. The message quotes the raw
    // flag, not the result, so the user sees what was typed.
    if (s.empty()) {
      signals::argFail(fmt::format("unknown -severity {} (use {})", strs::quote(o.severity),
                                   strs::join(apiclient::signalSeverities, ", ")));
    }
    p.Severity = s;
  }
  if (o.isSet("ttl")) {
    signals::ttlArg(o.ttl, "");
    p.TTL = o.ttl;
  }
  // These tests ask whether a field is present, not what it holds. A Group holding an empty string
  // passes, while a run with no flags stops here instead of sending an empty patch.
  if (!p.Group && !p.Severity && !p.TTL) {
    signals::argFail("signals update changed nothing: pass at least one of -group, -severity or -ttl");
  }
  std::string id = signals::resolveSignal(env, o.args[0]);
  apiclient::Signal s = apiclient::SignalsAPI(env.api()).UpdateSignal(env.ctx, id, p);
  // An answer without a key is refused before either output form, so an empty record is never
  // reported as an update.
  requireAnswer({{"key", !s.Key.empty()}});
  if (o.json) return writeJSONValue(env.out, s);
  writeOut(env.out, fmt::format("updated {}: severity {}, group {}, ttl {}\n", s.Key, s.Severity, orDash(s.Group),
                                humanInterval(s.TTL)));
}

}  // namespace

const Command& cmdSignalsUpdate() {
  static const Command c = command<Opts>(
      {.words = {"signals", "update"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the updated record as JSON",
       .permanent = true,
       .help = "usage: {0} signals update <signal> [-group G] [-severity S] [-ttl SECONDS] [-json]\n"
               "\n"
               "Retunes a signal. Only the flags passed are sent; -group \"\" ungroups it.\n"
               "The count, the status and the time stamps are never touched, and changing\n"
               "the severity notifies nobody.\n"
               "\n"
               "Needs a token with the signals scope.\n"
               "\n",
       .rows = {{"signals update", {"retune a signal"}}},
       .complete = {{"1", "signals"}}},
      run);
  return c;
}

}  // namespace cli
