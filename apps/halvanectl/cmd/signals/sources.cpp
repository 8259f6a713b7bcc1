// signals sources: the reporting URLs of the account's sources.
#include "apiclient/signals.h"
#include "cli/output.h"
#include "cli/table.h"
#include "common.h"

namespace cli {

namespace {

// Fetches the sources in one API call and prints them as a JSON array, as a hint when there are
// none, or as a table with one row per source.
void run(Env& env, Options& o) {
  std::vector<apiclient::SignalSource> sources = apiclient::SignalsAPI(env.api()).SignalSources(env.ctx);
  if (o.json) return writeJSONValue(env.out, sources);
  // This test has to stay after the JSON branch. Otherwise a script that asked for JSON would get
  // this sentence instead of an empty array.
  if (sources.empty()) return writeOut(env.out, "no signal sources. Add one: halvanectl signals source add <name>\n");
  Table tab(env.out, "NAME\tLAST USED\tREPORT URL (append /<key>)");
  for (const auto& s : sources) tab.row({s.Name, signals::signalAgo(s.LastUsedAt, env), s.ReportURL});
  tab.flush();
}

}  // namespace

const Command& cmdSignalsSources() {
  static const Command c =
      command<Options>({.words = {"signals", "sources"},
                        .style = flags::Style::Tolerant,
                        .json = "print the machine-readable array instead of the table",
                        .permanent = true,
                        .help = signals::kSourcesHelp,
                        .rows = {{"signals sources", {"list ingest sources"}}}},
                       run);
  return c;
}

}  // namespace cli
