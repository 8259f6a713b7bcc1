// uptime list: the account's monitors with their current state.
#include <fmt/core.h>

#include "cli/output.h"
#include "cli/table.h"
#include "monitor.h"

namespace cli {

namespace {

// Fetches the whole list with one request and prints it in the order received; nothing is sorted
// or filtered here.
void run(Env& env, Options& o) {
  auto monitors = apiclient::UptimeAPI(env.api()).UptimeMonitors(env.ctx);
  // Tested before the empty check, so -json on an account without monitors still writes JSON and
  // not the hint sentence.
  if (o.json) return writeJSONValue(env.out, monitors);
  if (monitors.empty()) {
    writeOut(env.out, "no uptime monitors. Create one: halvanectl uptime create -name <name> -target <url>\n");
    return;
  }
  Table tab(env.out, "ID\tNAME\tKIND\tSTATE\tINTERVAL\tTARGET");
  for (const auto& m : monitors) {
    // Cells must keep the order of the header above. Paused takes precedence over LastState: a
    // monitor whose last probe failed shows "paused" once it is paused.
    tab.row({std::to_string(m.ID), m.Name, m.Kind, m.Paused ? "paused" : m.LastState, humanInterval(m.Interval),
             m.Target});
  }
  tab.flush();
}

}  // namespace

// Built once, on the first call, and shared by later callers.
const Command& cmdUptimeList() {
  static const Command c = command<Options>(
      {.words = {"uptime", "list"},
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable array instead of the table",
       .permanent = true,
       .help = "usage: {0} uptime list [-json]\n"
               "\n"
               "List this account's uptime monitors with their current state.\n"
               "\n",
       .rows = {{"uptime list", {"list uptime monitors and their status"}}}},
      run);
  return c;
}

}  // namespace cli
