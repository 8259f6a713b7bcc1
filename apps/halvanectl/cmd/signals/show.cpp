// signals show: one signal in full, with its payload and its log of state
// changes.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/output.h"
#include "cli/table.h"
#include "common.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Turns the one positional into a signal id, fetches that signal's full record and prints it as
// JSON or as text. The text summary is built in a single string and written in one go, and the
// state changes follow as a separate table. A signal without events therefore ends after the
// summary, with no empty history heading.
void run(Env& env, Options& o) {
  std::string id = signals::resolveSignal(env, signals::signalPositional(o, "show"));
  apiclient::SignalDetail d = apiclient::SignalsAPI(env.api()).Signal(env.ctx, id);
  // The JSON branch writes the whole detail record, events included, so nothing below has to be
  // kept in step with it.
  if (o.json) return writeJSONValue(env.out, d);
  const apiclient::Signal& s = d.Signal;
  std::string text = fmt::format("{}  [{}] {}\n", s.Key, s.Severity, s.Status);
  if (!s.Title.empty()) text += fmt::format("  title      {}\n", s.Title);
  if (!s.Group.empty()) text += fmt::format("  group      {}\n", s.Group);
  if (!s.Source.empty()) text += fmt::format("  reported by {}\n", s.Source);
  // Count belongs to the current episode and TotalCount to all of them: with Count 3, TotalCount
  // 10 and Episode 2 the line reads "3 in this episode (10 over 2 episode(s))".
  text += fmt::format("  count      {} in this episode ({} over {} episode(s))\n", s.Count, s.TotalCount, s.Episode);
  text += fmt::format("  first seen {}\n  last seen  {}\n", signals::signalWhen(s.FirstSeen),
                      signals::signalWhen(s.LastSeen));
  // ResolvesAt is shown only while the signal is open. For other statuses the resolve time appears
  // only when ResolvedAt is above zero, so an unset time adds no line.
  if (s.Status == "open") {
    text += fmt::format("  resolves   {} if nothing more is reported (ttl {})\n", signals::signalWhen(s.ResolvesAt),
                        humanInterval(s.TTL));
  } else if (s.ResolvedAt > 0) {
    text += fmt::format("  resolved   {}\n", signals::signalWhen(s.ResolvedAt));
  }
  if (!s.Detail.empty()) text += fmt::format("  detail     {}\n", s.Detail);
  if (!s.Payload.text.empty()) text += fmt::format("  payload    {}\n", s.Payload.text);
  writeOut(env.out, text);
  if (d.Events.empty()) return;
  writeOut(env.out, "\nhistory (state changes only, newest first):\n");
  Table tab(env.out, "  WHEN (UTC)\tCHANGE\tEPISODE\tCOUNT");
  for (const auto& e : d.Events) {
    std::string when = signals::signalWhen(e.TS);
    // The column heading already names the zone, so "10:00 UTC" is cut to "10:00". The suffix test
    // guards the subtraction of its four characters, and text without the suffix stays whole.
    if (strs::hasSuffix(when, " UTC")) when.resize(when.size() - 4);
    tab.row({"  " + when, e.Kind, std::to_string(e.Episode), std::to_string(e.Count)});
  }
  tab.flush();
}

}  // namespace

const Command& cmdSignalsShow() {
  static const Command c = command<Options>(
      {.words = {"signals", "show"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable record instead of the summary",
       .permanent = true,
       .help = "usage: {0} signals show <signal> [-json]\n"
               "\n"
               "Shows one signal in full, with its payload and its transition log.\n"
               "<signal> is the key or the id from `{0} signals list`. The log records\n"
               "state changes (opened, reopened, resolved, auto_resolved), not every\n"
               "occurrence; each row holds the episode's count at that moment.\n"
               "\n",
       .rows = {{"signals show", {"show one signal with its recent reports"}}},
       .complete = {{"1", "signals"}}},
      run);
  return c;
}

}  // namespace cli
