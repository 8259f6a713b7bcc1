// The once-per-process check that the CLI and the Console are the same
// release line. It only logs: an agent host shows the server's log, and a
// tool result is no place for a warning about the installation.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/version.h"
#include "mcpserver/errors.h"
#include "mcpserver/session.h"

namespace mcpserver {

void warnSkew(const ctx::Context& c, const session& s, const deps& d) {
  auto [cli, cliOK] = apiclient::ParseVersion(d.version);
  if (!cliOK) return;
  apiclient::Info info;
  errs::Error err = errs::capture([&] { info = s.info(c); });
  const std::string& base = s.client().Base();
  if (err) {
    if (errs::is(err, apiclient::ErrEndpointMissing)) {
      d.log.warn("this Console does not implement the Halvane automation API (/api/v1), so every tool call against it will fail",
                 {{"cli", d.version}, {"console", "unknown"}, {"console_url", base}, {"fix", versionMismatchFix}});
    }
    return;
  }
  auto [console, consoleOK] = apiclient::ParseVersion(info.Version);
  if (!consoleOK) return;
  int cmp = cli.CompareCore(console);
  if (cmp > 0) {
    d.log.warn("this halvanectl is NEWER than the Console it talks to: calls that need newer endpoints will fail",
               {{"cli", cli.String()}, {"console", console.String()}, {"console_url", base}, {"fix", versionMismatchFix}});
  } else if (cmp < 0) {
    d.log.warn("this halvanectl is OLDER than the Console it talks to: newer Console features are missing here",
               {{"cli", cli.String()},
                {"console", console.String()},
                {"console_url", base},
                {"fix", "install the CLI this Console publishes with `halvanectl self-update` (it checks the "
                        "download's sha256 against the release manifest before replacing this binary), then restart "
                        "this MCP server."}});
  }
}

}  // namespace mcpserver
