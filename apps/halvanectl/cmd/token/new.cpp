// token new: mints a join token for a host (or a client identity). The
// token goes alone on standard output so a script can capture it.
#include <fmt/core.h>

#include <chrono>

#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

struct Opts : Options {
  std::string user, daemon;
  bool client = false;
  std::chrono::nanoseconds ttl{};
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&user, "user", "", "username the identity belongs to");
    fs.stringVar(&daemon, "daemon", "", "daemon (or client) name the token binds");
    fs.boolVar(&client, "client", false, "mint a client identity instead of a daemon");
    fs.durationVar(&ttl, "ttl", std::chrono::hours(1), "token validity");
  }
};

void run(Env& env, Opts& o) {
  requireFlags({{"-user", !o.user.empty()}, {"-daemon", !o.daemon.empty()}});
  // Zero leaves the validity to the Console.
  requireDuration("-ttl", o.ttl, true);
  apiclient::TokenRequest req;
  req.Username = o.user;
  req.Daemon = o.daemon;
  if (o.client) req.Kind = "client";
  req.TTLSeconds = std::chrono::duration_cast<std::chrono::seconds>(o.ttl).count();
  apiclient::TokenResult res = apiclient::PublishingAPI(env.api()).NewToken(env.ctx, req);
  // An empty line would pass for a token in a script that captures it.
  if (res.Token.empty()) errs::raise("the Console answered without a join token");
  if (res.Daemon != o.daemon) writeOut(env.err, fmt::format("daemon name: {}\n", cellText(res.Daemon)));
  writeOut(env.out, cellText(res.Token) + "\n");
}

}  // namespace

const Command& cmdTokenNew() {
  static const Command c = command<Opts>(
      {.words = {"token", "new"},
       .rows = {{"token new", {"mint a join token for a new host (-user <u> -daemon <d> [-ttl 1h])"}}}},
      run);
  return c;
}

}  // namespace cli
