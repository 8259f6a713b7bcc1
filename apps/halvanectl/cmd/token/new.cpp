// token new: mints a join token for a host (or a client identity). The
// token goes alone on standard output so a script can capture it.
#include <fmt/core.h>

#include <chrono>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"

namespace cli {

void cmdTokenNew(Invocation& inv) {
  std::string user, daemon;
  bool client = false;
  std::chrono::nanoseconds ttl{};
  flags::FlagSet fs("token new", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&user, "user", "", "username the identity belongs to");
  fs.stringVar(&daemon, "daemon", "", "daemon (or client) name the token binds");
  fs.boolVar(&client, "client", false, "mint a client identity instead of a daemon");
  fs.durationVar(&ttl, "ttl", std::chrono::hours(1), "token validity");
  fs.parse(inv.args);
  if (user.empty() || daemon.empty()) errs::raise("-user and -daemon are required");
  apiclient::TokenRequest req;
  req.Username = user;
  req.Daemon = daemon;
  if (client) req.Kind = "client";
  req.TTLSeconds = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  apiclient::TokenResult res = inv.api().NewToken(inv.ctx, req);
  if (res.Daemon != daemon) writeOut(inv.io.err, fmt::format("daemon name: {}\n", res.Daemon));
  writeOut(inv.io.out, res.Token + "\n");
}

}  // namespace cli
