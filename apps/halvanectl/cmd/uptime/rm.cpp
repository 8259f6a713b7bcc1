// uptime rm: delete a monitor and its history, without asking.
#include <fmt/core.h>

#include "cli/output.h"
#include "monitor.h"

namespace cli {

namespace {

// The lookup runs first, so a mistyped name is refused with the list of known monitors and nothing
// is deleted.
void run(Env& env, Options& o) {
  // Passes its own text for several words, so the refusal speaks of removing; the {} receives the
  // words joined by commas.
  std::string ref = uptime::oneMonitor(env, o, "remove one monitor at a time ({})");
  apiclient::UptimeMonitor m = uptime::resolveUptimeMonitor(env, ref);
  apiclient::UptimeAPI(env.api()).DeleteUptimeMonitor(env.ctx, m.ID);
  // Echoes ref, the word typed, beside the resolved id. Removing by number therefore prints the
  // number twice: "12" gives "removed monitor 12 (id 12)".
  writeOut(env.out, fmt::format("removed monitor {} (id {}) and its history\n", ref, m.ID));
}

}  // namespace

// Sets no .json entry, unlike the other monitor commands, and run does not read o.json: after a
// delete there is no record to print.
const Command& cmdUptimeRm() {
  static const Command c =
      command<Options>({.words = {"uptime", "rm"},
                        .args = Args::Leading,
                        .style = flags::Style::Tolerant,
                        .permanent = true,
                        .help = "usage: {0} uptime rm <monitor>\n"
                                "\n"
                                "Delete an uptime monitor and its recorded history. <monitor> is the name or the\n"
                                "numeric id from '{0} uptime list'. To stop probing without losing the\n"
                                "history, use '{0} uptime pause' instead.\n"
                                "\n"
                                "Needs a token with the uptime:manage scope.\n"
                                "\n",
                        .rows = {{"uptime rm", {"remove a monitor"}}},
                        .complete = {{"1", "monitors"}}},
                       run);
  return c;
}

}  // namespace cli
