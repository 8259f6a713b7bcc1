// uptime pause and uptime resume: one handler, told which by its words.
// Both are idempotent at the Console, so the message follows the monitor
// the Console returns, not the word typed.
#include <fmt/core.h>

#include "cli/answer.h"
#include "cli/output.h"
#include "monitor.h"

namespace cli {

namespace {

// Resolves the word to an id, sends the pause or resume, and reports on the reply. The resolve
// step makes its own list request, so an unknown name fails before anything is changed.
void cmdUptimePauseResume(Env& env, Options& o, bool resume) {
  std::string ref = uptime::oneMonitor(env, o);
  apiclient::UptimeMonitor m = uptime::resolveUptimeMonitor(env, ref);
  apiclient::UptimeAPI api(env.api());
  // m is overwritten with the reply on purpose. From here on its fields describe the monitor after
  // the request; the copy from the lookup still had the earlier Paused value.
  m = resume ? api.ResumeUptimeMonitor(env.ctx, m.ID) : api.PauseUptimeMonitor(env.ctx, m.ID);
  // The id and name are checked because both messages print them. The target is not checked, as
  // neither message uses it.
  requireAnswer({{"id", m.ID != 0}, {"name", !m.Name.empty()}});
  if (o.json) return writeJSONValue(env.out, m);
  // Chosen by the returned state, not by resume: if the Console answers a resume with a monitor
  // that is still paused, the user is told it is paused.
  if (m.Paused) {
    writeOut(env.out, fmt::format("paused monitor {} (id {}): it stops probing and alerting, history kept\n", m.Name, m.ID));
  } else {
    writeOut(env.out, fmt::format("resumed monitor {} (id {}): next probe within {}\n", m.Name, m.ID,
                                  humanInterval(m.Interval)));
  }
}

// These two wrappers exist because the handlers given to command take only Env and Options; each
// fixes the flag that tells the shared handler which request to send.
void pause(Env& env, Options& o) { cmdUptimePauseResume(env, o, false); }
void resume(Env& env, Options& o) { cmdUptimePauseResume(env, o, true); }

// One text serves both commands, so an edit here changes the help of pause and resume alike. It is
// a string literal and lives for the whole run, so holding the pointer is fine.
constexpr const char* kHelp =
    "usage: {0} uptime pause|resume <monitor>\n"
    "\n"
    "Pause an uptime monitor (it stops probing and stops alerting, keeping its\n"
    "configuration and history) or resume a paused one. Both are idempotent.\n"
    "<monitor> is the name or the numeric id from '{0} uptime list'.\n"
    "\n"
    "Needs a token with the uptime:manage scope.\n"
    "\n";

}  // namespace

// Differs from cmdUptimeResume only in its words, its usage row and its handler. Options that
// apply to both must be changed in both places.
const Command& cmdUptimePause() {
  static const Command c = command<Options>({.words = {"uptime", "pause"},
                                             .args = Args::Leading,
                                             .style = flags::Style::Tolerant,
                                             .json = "print the monitor as JSON",
                                             .permanent = true,
                                             .help = kHelp,
                                             .rows = {{"uptime pause", {"pause a monitor's probes"}}},
                                             .complete = {{"1", "monitors"}}},
                                            pause);
  return c;
}

// Takes the same plain Options as pause: beyond the monitor word and -json, the handler reads
// nothing.
const Command& cmdUptimeResume() {
  static const Command c = command<Options>({.words = {"uptime", "resume"},
                                             .args = Args::Leading,
                                             .style = flags::Style::Tolerant,
                                             .json = "print the monitor as JSON",
                                             .permanent = true,
                                             .help = kHelp,
                                             .rows = {{"uptime resume", {"resume a paused monitor"}}},
                                             .complete = {{"1", "monitors"}}},
                                            resume);
  return c;
}

}  // namespace cli
