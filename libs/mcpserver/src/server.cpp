/*
 * Assembles the MCP server from its options: the instructions text, the log bridge, the tools and
 * the prompts. New builds one shared deps object and passes it to each tool it registers, so the
 * tools share a client source, clock and memo. The client itself is resolved per request through a
 * ClientFunc, which is why a missing client or token shows up when a tool is called and not at
 * start-up. Read-only mode is applied in several places here: the deps flag, the instructions, the
 * tool list and the prompts.
 */
#include "mcpserver/server.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "mcp/server.h"
#include "mcpserver/prompts.h"
#include "mcpserver/registry.h"
#include "mcpserver/session.h"

namespace mcpserver {

namespace {

// The tool names in this text are plain words that nothing checks against the registry, so a
// renamed tool must be changed here too.
constexpr const char* kInstructions =
    R"(Halvane connects private machines (behind NAT, no public IP, no port
forwarding) through a hosted control plane called the Console. This server
manages one Halvane account through the Console API.

The words of the account, and the tool that owns each (this is only the map
from a word to a tool; each tool's own description carries the detail):
- HOST: one machine running the `halvaned` agent, named "username/daemon"
  (alice/vm1); outbound-only, so any NAT works. host_enroll, host_list.
- APP: one TCP/UDP/HTTP service a host offers, named "username/daemon/app"
  (alice/vm1/web). service_export_add.
- PUBLIC URL: an app with proto "http" and public=true automatically gets
  https://{app}-{username}.{domain}, and that is the only way to a public
  HTTPS URL. service_export_add.
- RAW PORT: a public TCP or UDP port for non-HTTP traffic, published on a
  port of a host YOU own. service_gateway_add.
- REVERSE PROXY: an http(s) address on a gateway host's own network, served
  as an app by that gateway. service_reverse_proxy_add.
- DOMAIN: a DNS name the user owns fronting one HTTP app over HTTPS.
  domain_add.
- PROXY PORT: a local port on host A that reaches an app on host B; nothing
  becomes public. service_proxy_port_add.
- WATCHDOG: a dead-man's-switch for a scheduled JOB, not an HTTP checker.
  watchdog_create.
- SIGNAL: one record per CONDITION, keyed by a caller-chosen dedup key;
  reporting it again only bumps a count: the account is notified on a state
  change, never per report. signal_send.

Arguments mean the same in every tool: daemon = a host, fully qualified
"username/daemon" (alice/vm1); app = an app name inside one host (web);
target = "username/daemon/app", one app anywhere (alice/vm1/web); proto =
http, tcp or udp; port = a TCP/UDP port number (8080); confirm = must be true
on destructive tools.

For a new machine, work in this order: host_enroll, run the install command
on the machine, host_list until it is online, service_export_add
(public=true, proto=http), fetch the returned public URL, then
watchdog_create for any scheduled job.

Every tool returns summary, next_steps and sometimes warnings: next_steps
names the concrete next action, warnings name what will make it fail, and
every error names the fix on a line starting with "fix:".

Auth: one API token, from the HALVANE_TOKEN environment variable. A call that
fails with "scope_denied" names the scope the token lacks; you cannot widen a
token yourself, so ask the user to mint a new one in the Console under
Settings > API tokens.)";

constexpr const char* kReadOnlyParagraph =
    "This server is running in READ-ONLY mode: only the listed read tools exist. Nothing here can enroll a host, "
    "publish a service or change a watchdog. If a task needs a change, tell the user to restart the server without "
    "-read-only.";

}  // namespace

// The read-only paragraph is appended after the full text, which still names the write tools, so
// it has to say that they don't exist in this mode.
std::string instructions(bool readOnly) {
  std::string s = kInstructions;
  if (readOnly) {
    s += "\n\n";
    s += kReadOnlyParagraph;
  }
  return s;
}

// The returned function holds a shared_ptr, so the client lives at least as long as the function
// does. A null client is accepted here and raises on the first request instead, so it also gets
// past the check in New, which looks only for an empty ClientFunc.
ClientFunc Static(std::shared_ptr<const apiclient::Client> client) {
  return [client](const ctx::Context&, const CallRequest&) -> std::shared_ptr<const apiclient::Client> {
    if (!client) errs::raise("no Console client configured");
    return client;
  };
}

// Lets a server without a token start and describe its tools, while each attempt to get a client
// raises.
const ClientFunc NoToken = [](const ctx::Context&, const CallRequest&) -> std::shared_ptr<const apiclient::Client> {
  // Wrapping ErrUnauthorized keeps it recognizable to code that tests for that error, while the
  // text adds that no token is configured.
  errs::raise(errs::Error::wrap("no API token is configured for this MCP server: " + apiclient::ErrUnauthorized.message(),
                                apiclient::ErrUnauthorized));
};

Server::Server(std::unique_ptr<mcp::Server> proto, std::shared_ptr<deps> d)
    : deps_(std::move(d)), proto_(std::move(proto)) {}

// Defined here because destroying the unique_ptr needs the complete mcp::Server type, which this
// source includes.
Server::~Server() = default;

// Returns false if the timeout passes first, which includes the case where no tool call has
// started the check yet.
bool Server::waitVersionCheck(std::chrono::milliseconds timeout) const { return deps_->waitSkewDone(timeout); }

std::unique_ptr<Server> New(Options o) {
  if (!o.Client) errs::raise("mcpserver.New: Options.Client is required (use mcpserver.Static(client))");
  std::string version = o.Version.empty() ? "dev" : o.Version;
  // Callers can supply their own clock, for example a fixed one in tests; otherwise the system
  // clock is used.
  NowFunc now = o.Now ? o.Now : NowFunc([] { return std::chrono::system_clock::now(); });
  auto d = std::make_shared<deps>(o.Client, now, version, o.Log);
  d->readOnly = o.ReadOnly;

  mcp::Options mo;
  mo.info = mcp::Implementation{"halvane", "Halvane", version, kWebsite};
  mo.instructions = instructions(o.ReadOnly);
  kvlog::Logger log = o.Log;
  mo.log = [log](mcp::LogLevel level, std::string_view msg, const std::vector<mcp::LogAttr>& attrs) {
    // Levels are mapped one by one, and anything other than Debug, Info or Warn is logged as
    // Error.
    kvlog::Level l = level == mcp::LogLevel::Debug  ? kvlog::Level::Debug
                     : level == mcp::LogLevel::Info ? kvlog::Level::Info
                     : level == mcp::LogLevel::Warn ? kvlog::Level::Warn
                                                    : kvlog::Level::Error;
    // Checking the level first avoids copying the logger and its attributes for a message that
    // would be dropped.
    if (!log.enabled(l)) return;
    // Attributes are added to a copy, so they don't carry over into later messages.
    kvlog::Logger withAttrs = log;
    for (const mcp::LogAttr& a : attrs) withAttrs = withAttrs.with({{a.key, a.value}});
    withAttrs.log(l, msg);
  };
  mo.keepAlive = std::chrono::seconds(30);
  mo.callTimeout = o.CallTimeout;
  auto proto = std::make_unique<mcp::Server>(mo);
  for (const toolSpec* t : toolRegistry()) {
    // In read-only mode a tool that can change something is never registered, so a client can
    // neither list it nor call it.
    if (o.ReadOnly && !t->readOnly()) continue;
    t->add(*proto, d, *t);
  }
  addPrompts(*proto, o.ReadOnly);
  // The server keeps its own reference to deps, next to those handed to the tools.
  return std::make_unique<Server>(std::move(proto), std::move(d));
}

}  // namespace mcpserver
