// gateway web on|off and gateway proxy on|off: the account's switches for a
// gateway host's web option and its HTTP Reverse Proxy.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"

namespace cli {

namespace {
// args[0] is "on" or "off"; exactly one host must follow.
const std::string& switchedHost(const Invocation& inv, std::string_view what) {
  if (inv.args.size() != 2) errs::raisef("usage: gateway {} {} <user/daemon>", what, inv.args[0]);
  return inv.args[1];
}
}  // namespace

void cmdGatewayWebSwitch(Invocation& inv) {
  const std::string& host = switchedHost(inv, "web");
  inv.api().SetDaemonWeb(inv.ctx, host, inv.args[0] == "on");
  writeOut(inv.io.out, fmt::format("web option {} on {}\n", inv.args[0], host));
}

void cmdGatewayProxySwitch(Invocation& inv) {
  const std::string& host = switchedHost(inv, "proxy");
  inv.api().SetDaemonProxy(inv.ctx, host, inv.args[0] == "on");
  writeOut(inv.io.out, fmt::format("reverse proxy {} on {}\n", inv.args[0], host));
}

}  // namespace cli
