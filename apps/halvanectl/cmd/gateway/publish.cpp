// gateway add | rm: publishing an app on a gateway host's own port.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdGatewayAdd(Invocation& inv) {
  std::string daemon, target, proto;
  int64_t port = 0;
  flags::FlagSet fs("gateway add", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&daemon, "daemon", "", "gateway daemon that publishes the port (username/daemon)");
  fs.intVar(&port, "port", 0, "host port to publish on the gateway machine (1-65535, <1024 allowed)");
  fs.stringVar(&target, "target", "", "target app as username/daemon/app");
  fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  fs.parse(inv.args);
  if (daemon.empty() || port == 0 || target.empty()) errs::raise("-daemon, -port, and -target are required");
  inv.api().AddGateway(inv.ctx, daemon, port, proto, target);
  writeOut(inv.io.out, fmt::format("published: {} \u2192 {}:{} ({})\n", target, daemon, port, proto));
}

void cmdGatewayRm(Invocation& inv) {
  std::string daemon, proto;
  int64_t port = 0;
  flags::FlagSet fs("gateway rm", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&daemon, "daemon", "", "gateway daemon hosting the publication");
  fs.intVar(&port, "port", 0, "published host port to remove");
  fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  fs.parse(inv.args);
  if (daemon.empty() || port == 0) errs::raise("-daemon and -port are required");
  inv.api().RemoveGateway(inv.ctx, daemon, port, proto);
  writeOut(inv.io.out, fmt::format("unpublished: {}:{} ({})\n", daemon, port, proto));
}

}  // namespace cli
