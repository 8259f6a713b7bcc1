// mcp: serves the account as MCP tools on standard input and output.
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "apiclient/client.h"
#include "cli/command.h"
#include "cli/settings.h"
#include "cli/version.h"
#include "kvlog/logger.h"
#include "cmd/mcp/http.h"
#include "mcp/server.h"
#include "mcpserver/server.h"

namespace cli {

namespace {

// Binding takes the Env as well because the default of -console is worked out from the environment
// and the stored settings at the time the flags are defined.
struct Opts : Options {
  std::string console;
  bool readOnly = false;
  std::chrono::nanoseconds timeout{};
  HTTPFlags http;
  void bind(flags::FlagSet& fs, const Env& env) {
    // The default is already the resolved address, so run can use o.console whether or not the
    // flag was given; only isSet("console") still tells the two cases apart.
    fs.stringVar(&console, "console", resolveConsole("", env.getenv).addr,
                 "Console API base URL (env HALVANE_CONSOLE, or `" + prog() + " config set console`)");
    fs.boolVar(&readOnly, "read-only", false, "expose only the read tools, so no tool call can change anything");
    // run derives a second limit from this one: at the default of 30 seconds a whole tool call
    // gets 4 * 30 = 120 seconds, passed on as 120000 milliseconds.
    fs.durationVar(&timeout, "timeout", std::chrono::seconds(30), "per-request timeout against the Console");
    // The empty default is what selects stdio: run tests this string and nothing else to choose
    // the transport.
    fs.stringVar(&http.addr, "http", "",
                 "serve over Streamable HTTP at http://`address`/mcp (host:port, port 0 picks one) instead of stdio");
    fs.boolVar(&http.allowRemote, "http-allow-remote", false,
               "let -http listen on an address other than loopback; anyone who reaches it with the key can use the tools");
    // The callback appends, so each repeat of the flag adds an origin instead of replacing the one
    // before.
    fs.funcVar("http-origin", "also accept browser requests from this `origin` (repeatable)",
               [this](std::string_view v) { http.origins.emplace_back(v); });
  }
};

// Builds one server from the flags and the token, then hands it to a single transport. Problems
// with the address or the token are reported on standard error and do not stop the start, so the
// agent host still gets its handshake.
void run(Env& env, Opts& o) {
  // The value feeds both the client's timeout and CallTimeout, so it is checked before either is
  // set.
  requireDuration("-timeout", o.timeout);
  // Like a missing token, a refused Console address does not stop the
  // server: every call then names the problem to the agent.
  std::string source = o.isSet("console") ? kSourceFlag : resolveConsole("", env.getenv).source;
  // The capture turns the refusal into a value that is printed and then dropped; o.console is left
  // as it is and still goes to the client below.
  if (errs::Error bad = errs::capture([&] { refuseUserInfo(o.console, source); })) {
    env.err << fmt::format("{} mcp: {}: every tool call will fail until it is fixed\n", prog(), bad.message());
  }
  // Both branches below must set this, since it goes into the server's options whether or not
  // there is a token.
  mcpserver::ClientFunc clientFn;
  // The token is read once, here at start. A token stored later is not picked up by a running
  // server, which is why the message below asks for a restart.
  std::string token = resolveToken(env.getenv);
  if (!token.empty()) {
    // The client is const and held by a shared pointer, so calls running side by side can use the
    // same one and none of them can change its address or token.
    auto client = std::make_shared<const apiclient::Client>(
        apiclient::New(o.console, token, apiclient::WithTimeout(o.timeout),
                       apiclient::WithUserAgent(std::string("halvane-mcp/") + version())));
    clientFn = mcpserver::Static(client);
  } else {
    env.err << fmt::format(
        "{0} mcp: no API token: serving tools that will all fail as unauthorized. Run `{0} login`, or set "
        "HALVANE_TOKEN, then restart this server.\n",
        prog());
    // Flushed by hand because serving can block for the whole session, and the message would be of
    // no use if it stayed in a buffer until the end.
    env.err.flush();
    clientFn = mcpserver::NoToken;
  }

  // Standard output carries only the protocol; everything else is logged.
  kvlog::Logger log(env.err, kvlog::Level::Warn);
  mcpserver::Options opts;
  // The server gets a function and not a client, so having no token needs no special case past
  // this point.
  opts.Client = clientFn;
  opts.Version = version();
  opts.ReadOnly = o.readOnly;
  opts.Log = log;
  opts.Now = env.now;
  // Calls run side by side, each on its own clock: room for one request's
  // three tries and a little more, so a hung Console frees the call.
  opts.CallTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(4 * o.timeout);
  // opts is moved from here and must not be read afterwards. srv owns the server, while both
  // transports work on its protocol object, so it has to stay in scope until the serving call
  // returns.
  std::unique_ptr<mcpserver::Server> srv = mcpserver::New(std::move(opts));
  // Only one transport runs: the HTTP branch returns before standard input and output are touched.
  if (!o.http.addr.empty()) {
    serveHTTP(env, o.http, srv->protocol());
    return;
  }
  // Serves on the raw descriptors, so nothing else may write to standard output while this runs; a
  // stray line there would break the protocol stream.
  srv->protocol().serve(env.ctx, env.inFd, env.outFd);
}

}  // namespace

// The command is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const Command& cmdMCP() {
  static const Command c = command<Opts>(
      {.words = {"mcp"},
       .local = true,
       .style = flags::Style::Exiting,
       .help = "usage: {0} mcp [flags]\n"
               "\n"
               "Serves the Halvane MCP tools on stdio (host enrollment, service publication\n"
               "and watchdogs) for an AI agent host such as Claude Code.\n"
               "\n"
               "The API token comes from HALVANE_TOKEN (falling back to CONSOLE_TOKEN), then\n"
               "from the token stored by `{0} login`. The token's scopes decide what the\n"
               "tools can do: a call that needs a missing scope fails with an error that\n"
               "names the scope to add.\n"
               "\n"
               "With no token at all the server still starts and still lists its tools;\n"
               "every call then fails as unauthorized and names how to supply one. It does\n"
               "not exit, because a server that dies before the handshake tells the user\n"
               "nothing.\n"
               "\n"
               "With -http the same tools are served over Streamable HTTP at /mcp, to any\n"
               "number of agent hosts at once. Every request must carry \"Authorization:\n"
               "Bearer <key>\"; the key is HALVANE_MCP_HTTP_KEY, or one made on first use\n"
               "and stored beside the token. The listener takes loopback addresses only,\n"
               "unless -http-allow-remote is given. At start it prints its address and a\n"
               "configuration to paste into an agent host.\n"
               "\n",
       .rows = {{"mcp", {"serve the account to an AI agent as an MCP tool server on stdio",
                         "(-read-only for the reading tools only, -http to serve over HTTP)"}}}},
      run);
  return c;
}

}  // namespace cli
