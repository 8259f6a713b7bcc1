// login: check an API token against the Console and store it.
#include <fmt/core.h>

#include <ostream>

#include "apiclient/call.h"
#include "apiclient/errors.h"
#include "apiclient/topology.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/plainhttp.h"
#include "cli/settings.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace cli {

namespace {

constexpr size_t kMaxPipedToken = 8192;

// Words a failed check according to where the address came from: the built-in default gets
// instructions for naming another Console, any other source is named in the message. Both wrap
// err, so the cause stays attached.
errs::Error loginVerifyError(const std::string& addr, const std::string& source, const errs::Error& err) {
  if (source == kSourceDefault) {
    return errs::Error::wrap(fmt::format("could not verify the token against {}: {}\n"
                                         "no Console is configured, so the built-in default {} was used.\n"
                                         "If your Console lives elsewhere, name it first:\n"
                                         "    {} config set console URL\n"
                                         "(or a one-off HALVANE_CONSOLE=URL, or the -console flag; -no-verify stores "
                                         "the token unchecked)",
                                         addr, err.message(), addr, prog()),
                             err);
  }
  return errs::Error::wrap(fmt::format("could not verify the token against {} (from {}): {} (use -no-verify to store it anyway)",
                                       addr, source, err.message()),
                           err);
}

struct Opts : Options {
  std::string console, token;
  bool noVerify = false;
  ConsoleChoice resolved;
  void bind(flags::FlagSet& fs, const Env& env) {
    // Resolved before the flags are parsed, so -console defaults to the environment, stored or
    // built-in address. The choice is kept because the flag's string alone does not tell which of
    // them it was.
    resolved = resolveConsole("", env.getenv);
    fs.stringVar(&console, "console", resolved.addr,
                 "Console API base URL (env HALVANE_CONSOLE, or `" + prog() + " config set console`)");
    fs.stringVar(&token, "token", "", "the hvt_ API token; omit to read it from stdin");
    fs.boolVar(&noVerify, "no-verify", false, "store the token without checking it against the Console first");
  }
};

void run(Env& env, Opts& o) {
  if (!o.args.empty()) {
    errs::raise(
        "login takes no positional arguments: pass the token with -token, or pipe it on stdin, so it stays out of "
        "your shell history");
  }

  // A -token of nothing but spaces trims to empty and is treated as not given, so stdin is read
  // instead.
  std::string token(strs::trim(o.token));
  if (token.empty()) {
    // On a terminal a read would sit waiting for typed input, so login fails with instructions
    // instead.
    if (fsys::isCharDevice(env.inFd)) {
      errs::raise("no token given: pass -token hvt_..., or pipe one on stdin (pbpaste | halvanectl login)");
    }
    token = std::string(strs::trim(fsys::readFd(env.inFd, kMaxPipedToken)));
  }
  if (token.empty()) errs::raise("no token given: pass -token hvt_... or pipe the token on stdin");

  // A -console typed on the command line replaces the resolved source even when it repeats the
  // same address; this decides which text loginVerifyError picks.
  std::string source = o.isSet("console") ? kSourceFlag : o.resolved.source;
  // Must come before the client is created, so an address carrying a user name or password is
  // refused before any request, and also under -no-verify.
  refuseUserInfo(o.console, source);
  // Only a warning: login goes on. It is flushed so that it shows before the request, which may
  // take a while.
  if (std::string w = plainHTTPConsoleWarning(o.console); !w.empty()) env.err << w << "\n" << std::flush;
  if (!o.noVerify) {
    apiclient::Client client = apiclient::New(o.console, token);
    // The topology itself is thrown away; what counts is that the Console answers an authenticated
    // request without an error.
    errs::Error err =
        errs::capture([&] { (void)apiclient::get<apiclient::Topology>(client, env.ctx, "/api/v1/topology"); });
    if (err) {
      if (errs::is(err, apiclient::ErrUnauthorized)) {
        errs::raise(errs::Error::wrap(
            fmt::format("that token is not valid for {}: {} (mint one in the Console under Settings > API tokens)",
                        o.console, err.message()),
            err));
      }
      errs::raise(loginVerifyError(o.console, source, err));
    }
  }

  std::string dir = configDir(env.getenv);
  // Reached only after the check passed or was skipped, so a rejected token leaves an earlier
  // stored one in place. Only the token is saved: an address given with -console serves this run
  // alone.
  storeToken(dir, token);
  writeOut(env.out, fmt::format("stored token in {}\n", tokenPath(dir)));
}

}  // namespace

const Command& cmdLogin() {
  static const Command c = command<Opts>(
      {.words = {"login"},
       .local = true,
       .style = flags::Style::Exiting,
       .help = "usage: {0} login [-token hvt_...] [-console URL] [-no-verify]\n"
               "\n"
               "Stores an API token for later commands and for MCP servers that an agent\n"
               "host starts. Mint a token in the Console under Settings > API tokens. The\n"
               "token comes from -token, or from standard input when it is piped:\n"
               "\n"
               "    pbpaste | {0} login\n"
               "    {0} login -token hvt_...\n"
               "\n"
               "HALVANE_TOKEN, when set, still wins over the stored token.\n"
               "\n",
       .rows = {{"login", {"store an API token (-token hvt_…, or pipe it on stdin)"}}}},
      run);
  return c;
}

}  // namespace cli
