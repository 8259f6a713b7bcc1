// logout: remove the stored token.
#include <fmt/core.h>

#include "cli/output.h"
#include "cli/settings.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "fsys/fsys.h"

namespace cli {

void cmdLogout(Invocation& inv) {
  flags::FlagSet fs("logout", flags::Style::Exiting);
  fs.setUsage([&fs] {
    fs.output() << fmt::format("usage: {} logout\n\n", prog())
                << "Removes the token stored by `login`. Does not touch HALVANE_TOKEN,\n"
                   "which is set in your environment, not by this command.\n\n";
    fs.printDefaults();
  });
  fs.parse(inv.args);

  std::string dir = configDir();
  if (!removeStoredToken(dir)) {
    writeOut(inv.io.out, "no stored token\n");
    return;
  }
  writeOut(inv.io.out, fmt::format("removed {}\n", tokenPath(dir)));
  if (!fsys::env("HALVANE_TOKEN").empty() || !fsys::env("CONSOLE_TOKEN").empty()) {
    writeOut(inv.io.out, "note: HALVANE_TOKEN is still set in this environment and will still be used\n");
  }
}

}  // namespace cli
