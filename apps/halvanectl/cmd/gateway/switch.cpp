// gateway web on|off and gateway proxy on|off: the account's switches for a
// gateway host's web option and its HTTP Reverse Proxy.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// env.words ends with "web" or "proxy", then "on" or "off"; exactly one
// host must follow.
const std::string& switchedHost(const Env& env, const Options& o) {
  const std::string& what = env.words[env.words.size() - 2];
  if (o.args.size() != 1) errs::raisef("usage: gateway {} {} <user/daemon>", what, env.words.back());
  return o.args[0];
}

void web(Env& env, Options& o) {
  const std::string& host = switchedHost(env, o);
  apiclient::PublishingAPI(env.api()).SetDaemonWeb(env.ctx, host, env.words.back() == "on");
  writeOut(env.out, fmt::format("web option {} on {}\n", env.words.back(), host));
}

void proxy(Env& env, Options& o) {
  const std::string& host = switchedHost(env, o);
  apiclient::PublishingAPI(env.api()).SetDaemonProxy(env.ctx, host, env.words.back() == "on");
  writeOut(env.out, fmt::format("reverse proxy {} on {}\n", env.words.back(), host));
}

}  // namespace

const Command& cmdGatewayWebSwitch() {
  static const Command c = command<Options>(
      {.words = {"gateway", "web", "on"},
       .aliases = {"off"},
       .args = Args::Raw,
       .rows = {{"gateway web on|off", {"switch a gateway host's web option (on|off <user/daemon>)"}}},
       .complete = {{"1", "hosts"}}},
      web);
  return c;
}

const Command& cmdGatewayProxySwitch() {
  static const Command c = command<Options>(
      {.words = {"gateway", "proxy", "on"},
       .aliases = {"off"},
       .args = Args::Raw,
       .rows = {{"gateway proxy on|off", {"switch a host's HTTP Reverse Proxy (on|off <user/daemon>)"}}},
       .complete = {{"1", "hosts"}}},
      proxy);
  return c;
}

}  // namespace cli
