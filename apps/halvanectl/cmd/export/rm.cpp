// export rm: removes a Console-managed export.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Removes one export, identified by its daemon and app name together, and confirms it in one line.
// Both values come from flags only and are checked before the request.
struct Opts : Options {
  std::string daemon, name;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "daemon hosting the export");
    fs.stringVar(&name, "name", "", "app name to remove");
  }
};

void run(Env& env, Opts& o) {
  // Both flags default to an empty string, so an explicitly empty value counts as missing, just
  // like an absent flag.
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-name", !o.name.empty()}});
  apiclient::PublishingAPI(env.api()).RemoveExport(env.ctx, o.daemon, o.name);
  writeOut(env.out, fmt::format("removed export {} on {}\n", strs::quote(o.name), o.daemon));
}

}  // namespace

const Command& cmdExportRm() {
  static const Command c = command<Opts>(
      {.words = {"export", "rm"}, .rows = {{"export rm", {"remove an export (-daemon <user/daemon> -name <app>)"}}},
       .complete = {{"-daemon", "hosts"}}}, run);
  return c;
}

}  // namespace cli
