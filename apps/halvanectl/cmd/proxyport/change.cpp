// proxy-port add | rm: proxy ports the Console assigns to a host.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// proto is the one field with a default, so add has to insist on the other three only.
struct AddOpts : Options {
  std::string daemon, listen, target, proto;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "daemon that hosts the proxy port (username/daemon)");
    fs.stringVar(&listen, "listen", "", "listen address on that daemon (host:port, >1024)");
    fs.stringVar(&target, "target", "", "target app as username/daemon/app");
    fs.stringVar(&proto, "proto", "tcp", "protocol: tcp | udp");
  }
};

// The confirmation comes last, so a request that throws prints nothing on standard output.
void add(Env& env, AddOpts& o) {
  // A flag counts as given only if its value is not empty, so -daemon "" is treated like no
  // -daemon at all.
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-listen", !o.listen.empty()}, {"-target", !o.target.empty()}});
  // All four arguments are strings, so swapping two would still compile; note that the protocol
  // goes before the target here, unlike the order of the flags.
  apiclient::PublishingAPI(env.api()).AddProxyPort(env.ctx, o.daemon, o.listen, o.proto, o.target);
  writeOut(env.out, fmt::format("assigned: {} ({}) on {} \u2192 {}\n", o.listen, o.proto, o.daemon, o.target));
}

struct RmOpts : Options {
  std::string daemon, listen;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&daemon, "daemon", "", "daemon hosting the proxy port");
    fs.stringVar(&listen, "listen", "", "listen address to remove");
  }
};

// The daemon and its listen address are all that is sent to pick out the port, so neither the
// target nor the protocol is asked for.
void rm(Env& env, RmOpts& o) {
  requireFlags({{"-daemon", !o.daemon.empty()}, {"-listen", !o.listen.empty()}});
  apiclient::PublishingAPI(env.api()).RemoveProxyPort(env.ctx, o.daemon, o.listen);
  writeOut(env.out, fmt::format("removed: {} on {}\n", o.listen, o.daemon));
}

}  // namespace

// Built once, on the first call; callers may keep the reference.
const Command& cmdProxyPortAdd() {
  static const Command c = command<AddOpts>(
      {.words = {"proxy-port", "add"},
       .rows = {{"proxy-port add",
                 {"bind a proxy port on a host to an app",
                  "(-daemon <user/daemon> -listen <host:port> -target <app> [-proto udp])"}}},
       .complete = {{"-daemon", "hosts"}, {"-target", "apps"}, {"-proto", "tcp|udp"}}},
      add);
  return c;
}

const Command& cmdProxyPortRm() {
  static const Command c = command<RmOpts>(
      {.words = {"proxy-port", "rm"},
       .rows = {{"proxy-port rm", {"remove a proxy port (-daemon <user/daemon> -listen <host:port>)"}}},
       .complete = {{"-daemon", "hosts"}}},
      rm);
  return c;
}

}  // namespace cli
