// signals list: the account's signals, most recently active first, a page
// at a time.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/signals.h"
#include "cli/output.h"
#include "cli/table.h"
#include "common.h"
#include "strs/shell.h"
#include "strs/strs.h"

namespace cli {

namespace {

struct Opts : Options {
  std::string state, group, severity;
  int64_t limit = 0, before = 0;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&state, "state", "open", "open (default), resolved or all");
    fs.stringVar(&group, "group", "", "only signals in this display group");
    fs.stringVar(&severity, "severity", "", "only signals at this severity");
    fs.intVar(&limit, "limit", 0, "how many to return (0 = server default)");
    fs.intVar(&before, "before", 0, "pagination cursor: a previous run's next_before");
  }
};

// What an empty page says. The Console's total counts every signal of the
// account, whatever the filter, so it gives a count only for a listing
// filtered by state alone: with a group, a severity or a cursor it covers
// signals the listing never asked about.
std::string nothingListed(const std::string& state, const apiclient::SignalFilter& f, int64_t total) {
  bool stateOnly = f.Group.empty() && f.Severity.empty() && f.Before <= 0;
  if (stateOnly && total == 0) return "no signals. Report one: halvanectl signals send <key>\n";
  if (stateOnly && state == "open") {
    return fmt::format("no open signals ({} resolved). See them: halvanectl signals list -state all\n", total);
  }
  if (stateOnly && state == "resolved") {
    return fmt::format("no resolved signals ({} open). See them: halvanectl signals list\n", total);
  }
  std::string what = "no";
  if (state != "all") what += " " + state;
  if (!f.Severity.empty()) what += " " + f.Severity;
  what += " signals";
  if (!f.Group.empty()) what += " in group " + f.Group;
  if (f.Before > 0) what += fmt::format(" before cursor {}", f.Before);
  if (state == "all" || f.Before > 0) return what + "\n";
  std::string all = "halvanectl signals list -state all";
  if (!f.Group.empty()) all += " -group " + strs::shellWord(f.Group);
  if (!f.Severity.empty()) all += " -severity " + f.Severity;
  return what + ". See every state: " + all + "\n";
}

void run(Env& env, Opts& o) {
  std::string state = strs::toLower(strs::trim(o.state));
  const auto& states = apiclient::signalStates;
  if (std::find(states.begin(), states.end(), state) == states.end()) {
    signals::argFail(fmt::format("unknown -state {} (use {})", strs::quote(o.state), strs::join(states, ", ")));
  }
  apiclient::SignalFilter f;
  f.State = state;
  f.Group = strs::trim(o.group);
  f.Severity = signals::severityArg(o.severity, true);
  f.Before = o.before;
  f.Limit = o.limit;
  apiclient::SignalPage page = apiclient::SignalsAPI(env.api()).Signals(env.ctx, f);
  if (o.json) return writeJSONValue(env.out, page);
  if (page.Signals.empty()) return writeOut(env.out, nothingListed(state, f, page.Total));
  Table tab(env.out, "KEY\tSEVERITY\tSTATE\tCOUNT\tLAST SEEN\tGROUP\tTITLE");
  for (const auto& s : page.Signals) {
    tab.row({s.Key, s.Severity, s.Status, std::to_string(s.Count), signals::signalAgo(s.LastSeen, env), orDash(s.Group),
             orDash(s.Title)});
  }
  tab.flush();
  if (page.NextBefore > 0) {
    writeOut(env.out, fmt::format("\nMore: halvanectl signals list -state {} -before {}\n", state, page.NextBefore));
  }
}

}  // namespace

const Command& cmdSignalsList() {
  static const Command c = command<Opts>(
      {.words = {"signals", "list"},
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable page instead of the table",
       .permanent = true,
       .help = "usage: {0} signals list [-state open|resolved|all] [-group G] [-severity S] [-limit N] "
               "[-before CURSOR] [-json]\n"
               "\n"
               "Lists the account's signals, most recently active first. The default is\n"
               "-state open, because the question is usually what is wrong right now.\n"
               "COUNT is the count of the current episode: it restarts at 1 when a\n"
               "resolved signal fires again. The Console notified the account once per\n"
               "episode, not once per report. A page that is not the last ends with the\n"
               "command that shows the next, older one.\n"
               "\n",
       .rows = {{"signals list", {"list signals and their open episodes"}}}},
      run);
  return c;
}

}  // namespace cli
