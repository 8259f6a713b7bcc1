// login: check an API token against the Console and store it.
#include <fmt/core.h>

#include <ostream>

#include "apiclient/call.h"
#include "apiclient/errors.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace cli {

namespace {

constexpr size_t kMaxPipedToken = 8192;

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

}  // namespace

void cmdLogin(Invocation& inv) {
  flags::FlagSet fs("login", flags::Style::Exiting);
  std::string console, token;
  bool noVerify = false;
  ConsoleChoice resolved = resolveConsole("");
  fs.stringVar(&console, "console", resolved.addr,
               "Console API base URL (env HALVANE_CONSOLE, or `" + prog() + " config set console`)");
  fs.stringVar(&token, "token", "", "the hvt_ API token; omit to read it from stdin");
  fs.boolVar(&noVerify, "no-verify", false, "store the token without checking it against the Console first");
  fs.setUsage([&fs] {
    fs.output() << fmt::format(
        "usage: {0} login [-token hvt_...] [-console URL] [-no-verify]\n"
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
        prog());
    fs.printDefaults();
  });
  fs.parse(inv.args);
  if (!fs.args().empty()) {
    errs::raise("login takes no positional arguments: pass the token with -token, or pipe it on stdin, so it stays out of your shell history");
  }

  token = std::string(strs::trim(token));
  if (token.empty()) {
    if (fsys::isCharDevice(inv.io.inFd)) {
      errs::raise("no token given: pass -token hvt_..., or pipe one on stdin (pbpaste | halvanectl login)");
    }
    token = std::string(strs::trim(fsys::readFd(inv.io.inFd, kMaxPipedToken)));
  }
  if (token.empty()) errs::raise("no token given: pass -token hvt_... or pipe the token on stdin");

  std::string source = fs.isSet("console") ? kSourceFlag : resolved.source;
  if (!noVerify) {
    apiclient::Client client = apiclient::New(console, token);
    errs::Error err = errs::capture([&] { (void)apiclient::get<apiclient::Topology>(client, inv.ctx, "/api/v1/topology"); });
    if (err) {
      if (errs::is(err, apiclient::ErrUnauthorized)) {
        errs::raise(errs::Error::wrap(fmt::format("that token is not valid for {}: {} (mint one in the Console under Settings > API tokens)",
                                                  console, err.message()),
                                      err));
      }
      errs::raise(loginVerifyError(console, source, err));
    }
  }

  std::string dir = configDir();
  storeToken(dir, token);
  writeOut(inv.io.out, fmt::format("stored token in {}\n", tokenPath(dir)));
}

}  // namespace cli
