// proxy-port add | rm: proxy ports the Console assigns to a host.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdProxyPortAdd(Invocation& inv) {
  std::string daemon, listen, target, proto;
  flags::FlagSet fs("proxy-port add", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&daemon, "daemon", "", "daemon that hosts the proxy port (username/daemon)");
  fs.stringVar(&listen, "listen", "", "listen address on that daemon (host:port, >1024)");
  fs.stringVar(&target, "target", "", "target app as username/daemon/app");
  fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  fs.parse(inv.args);
  if (daemon.empty() || listen.empty() || target.empty()) errs::raise("-daemon, -listen, and -target are required");
  inv.api().AddProxyPort(inv.ctx, daemon, listen, proto, target);
  writeOut(inv.io.out, fmt::format("assigned: {} ({}) on {} \u2192 {}\n", listen, proto, daemon, target));
}

void cmdProxyPortRm(Invocation& inv) {
  std::string daemon, listen;
  flags::FlagSet fs("proxy-port rm", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&daemon, "daemon", "", "daemon hosting the proxy port");
  fs.stringVar(&listen, "listen", "", "listen address to remove");
  fs.parse(inv.args);
  if (daemon.empty() || listen.empty()) errs::raise("-daemon and -listen are required");
  inv.api().RemoveProxyPort(inv.ctx, daemon, listen);
  writeOut(inv.io.out, fmt::format("removed: {} on {}\n", listen, daemon));
}

}  // namespace cli
