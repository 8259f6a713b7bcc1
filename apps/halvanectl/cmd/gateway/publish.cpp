// gateway add | rm: publishing an app on a gateway host's own port.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// The initial values double as "not given": empty strings for daemon and target, 0 for the port.
// The protocol has a default instead, so it is not among the required flags.
struct AddOpts : Options {
  std::string daemon, target, proto;
  int64_t port = 0;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "gateway daemon that publishes the port (username/daemon)");
    fs.intVar(&port, "port", 0, "host port to publish on the gateway machine (1-65535, <1024 allowed)");
    fs.stringVar(&target, "target", "", "target app as username/daemon/app");
    fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  }
};

void add(Env& env, AddOpts& o) {
  // Runs before the range check so that a missing port is reported as missing. Port 0 fails here,
  // while 70000 counts as given and is left for requirePort.
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-port", o.port != 0}, {"-target", !o.target.empty()}});
  requirePort("-port", o.port);
  // The protocol is handed over as typed, with no check against tcp and udp at this point.
  apiclient::PublishingAPI(env.api()).AddGateway(env.ctx, o.daemon, o.port, o.proto, o.target);
  // Written after the call has returned, so a request that throws never prints "published". For
  // port 443 the line ends in daemon:443 (tcp).
  writeOut(env.out, fmt::format("published: {} \u2192 {}:{} ({})\n", o.target, o.daemon, o.port, o.proto));
}

// Has no target: daemon, port and protocol are what the removal request names.
struct RmOpts : Options {
  std::string daemon, proto;
  int64_t port = 0;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "gateway daemon hosting the publication");
    fs.intVar(&port, "port", 0, "published host port to remove");
    // The same default as in add, so a publication made with -proto udp must be removed with
    // -proto udp as well.
    fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  }
};

// Follows the same order as add: presence, then range, then the request, then the line that
// reports it.
void rm(Env& env, RmOpts& o) {
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-port", o.port != 0}});
  requirePort("-port", o.port);
  apiclient::PublishingAPI(env.api()).RemoveGateway(env.ctx, o.daemon, o.port, o.proto);
  writeOut(env.out, fmt::format("unpublished: {}:{} ({})\n", o.daemon, o.port, o.proto));
}

}  // namespace

// The command object is a function-local static, built on the first call; later calls return a
// reference to the same one, so callers may keep it.
const Command& cmdGatewayAdd() {
  static const Command c = command<AddOpts>(
      {.words = {"gateway", "add"},
       .rows = {{"gateway add",
                 {"publish an app on a gateway host's port",
                  "(-daemon <gateway> -port <n> -target <user/daemon/app> [-proto udp])"}}},
       .complete = {{"-daemon", "hosts"}, {"-target", "apps"}, {"-proto", "tcp|udp"}}},
      add);
  return c;
}

// Completion offers no values for -port, as the published ports are not among the sources named
// here.
const Command& cmdGatewayRm() {
  static const Command c = command<RmOpts>(
      {.words = {"gateway", "rm"},
       .rows = {{"gateway rm", {"remove a gateway publication (-daemon <gateway> -port <n> [-proto udp])"}}},
       .complete = {{"-daemon", "hosts"}, {"-proto", "tcp|udp"}}},
      rm);
  return c;
}

}  // namespace cli
