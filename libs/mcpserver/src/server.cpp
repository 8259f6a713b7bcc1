#include "mcpserver/server.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "mcp/server.h"
#include "tools.h"

namespace mcpserver {

namespace {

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

using AddFn = void (*)(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);

// name, title, RO, hints (read-only, destructive, idempotent, open-world),
// scope, add (null while the tool is not in this build).
constexpr bool T = true, F = false;
const std::vector<toolDef> kToolDefs = {
    {"host_enroll", "Enroll a new machine", F, F, F, F, T, "hosts:manage", addHostEnroll},
    {"host_list", "List the machines in this account", T, T, F, F, F, "read, hosts:manage or services:manage", addHostList},
    {"host_remove", "Remove a machine from this account", F, F, T, T, F, "hosts:manage", addHostRemove},
    {"host_reverse_proxy_enable", "Turn a host's HTTP Reverse Proxy on", F, F, F, T, F, "hosts:manage", addHostReverseProxyEnable},
    {"host_reverse_proxy_disable", "Turn a host's HTTP Reverse Proxy off", F, F, F, T, F, "hosts:manage", addHostReverseProxyDisable},
    {"web_default_site_get", "Read the web servers' default site", T, T, F, F, F, "read or hosts:manage", nullptr},
    {"web_default_site_set", "Set the web servers' default site", F, F, F, T, F, "hosts:manage", nullptr},
    {"service_list", "List published services and export candidates", T, T, F, F, F, "read or services:manage", addServiceList},
    {"service_status", "Diagnose one app or host", T, T, F, F, F, "read or services:manage", addServiceStatus},
    {"service_export_add", "Publish a container port as an app", F, F, F, T, F, "services:manage", nullptr},
    {"service_export_remove", "Unpublish an app", F, F, T, T, F, "services:manage", nullptr},
    {"service_reverse_proxy_add", "Add an HTTP Reverse Proxy host on a gateway", F, F, F, T, F, "services:manage", nullptr},
    {"service_gateway_add", "Publish an app on your own host's port", F, F, F, T, F, "services:manage", nullptr},
    {"service_gateway_remove", "Unpublish a gateway port", F, F, T, T, F, "services:manage", nullptr},
    {"service_proxy_port_add", "Open a private local port to another host's app", F, F, F, T, F, "services:manage", nullptr},
    {"service_proxy_port_remove", "Close a private local port", F, F, T, T, F, "services:manage", nullptr},
    {"service_viewer_add", "Let an account open a protected app", F, F, F, T, F, "services:manage", nullptr},
    {"service_viewer_remove", "Revoke an account's access to a protected app", F, F, T, T, F, "services:manage", nullptr},
    {"domain_list", "List custom domains", T, T, F, F, F, "read or services:manage", nullptr},
    {"domain_add", "Add a custom domain the user owns", F, F, F, T, F, "services:manage", nullptr},
    {"domain_verify", "Verify a custom domain's DNS", F, F, F, T, F, "services:manage", nullptr},
    {"domain_bind", "Publish a hostname on a domain the user owns", F, F, F, T, F, "services:manage", nullptr},
    {"domain_front", "Change which front serves a domain", F, F, F, T, F, "services:manage", nullptr},
    {"domain_unbind", "Stop one hostname serving", F, F, T, T, F, "services:manage", nullptr},
    {"domain_remove", "Remove a custom domain", F, F, T, T, F, "services:manage", nullptr},
    {"watchdog_create", "Create a dead-man's-switch for a scheduled job", F, F, F, F, F, "watchdogs:manage", nullptr},
    {"watchdog_list", "List watchdogs", T, T, F, F, F, "read or watchdogs:manage", nullptr},
    {"watchdog_update", "Change a watchdog's schedule", F, F, F, T, F, "watchdogs:manage", nullptr},
    {"watchdog_pause", "Pause a watchdog's alerts", F, F, F, T, F, "watchdogs:manage", nullptr},
    {"watchdog_resume", "Resume a paused watchdog", F, F, F, T, F, "watchdogs:manage", nullptr},
    {"watchdog_delete", "Delete a watchdog", F, F, T, T, F, "watchdogs:manage", nullptr},
    {"watchdog_troubleshoot", "Diagnose a watchdog", T, T, F, F, F, "read or watchdogs:manage", nullptr},
    {"uptime_create", "Create an uptime monitor", F, F, F, F, F, "uptime:manage", nullptr},
    {"uptime_list", "List uptime monitors", T, T, F, F, F, "read or uptime:manage", nullptr},
    {"uptime_update", "Change an uptime monitor", F, F, F, T, F, "uptime:manage", nullptr},
    {"uptime_pause", "Pause an uptime monitor", F, F, F, T, F, "uptime:manage", nullptr},
    {"uptime_resume", "Resume an uptime monitor", F, F, F, T, F, "uptime:manage", nullptr},
    {"uptime_delete", "Delete an uptime monitor", F, F, T, T, F, "uptime:manage", nullptr},
    {"uptime_status", "Diagnose an uptime monitor", T, T, F, F, F, "read or uptime:manage", nullptr},
    {"uptime_outages", "List an uptime monitor's outages", T, T, F, F, F, "read or uptime:manage", nullptr},
    {"signal_send", "Report one occurrence of a condition", F, F, F, F, F, "signals", nullptr},
    {"signal_list", "List signals", T, T, F, F, F, "read or signals", nullptr},
    {"signal_status", "Show one signal in full", T, T, F, F, F, "read or signals", nullptr},
    {"signal_resolve", "Close a signal", F, F, F, T, F, "signals", nullptr},
    {"signal_update", "Retune a signal", F, F, F, T, F, "signals", nullptr},
    // No token scope covers signal_delete; its own description says so.
    {"signal_delete", "Delete a signal", F, F, T, T, F, nullptr, nullptr},
    {"signal_source_create", "Mint a reporting URL for signals", F, F, F, F, F, "signals:sources", nullptr},
    {"signal_source_list", "List signal reporting URLs", T, T, F, F, F, "signals:sources", nullptr},
    {"signal_source_delete", "Revoke a signal reporting URL", F, F, T, T, F, "signals:sources", nullptr},
    {"files_folder_list", "List shared folders", T, T, F, F, F, "read or files:manage", nullptr},
    {"files_folder_enable", "Share a folder", F, F, F, F, F, "files:manage", nullptr},
    {"files_folder_disable", "Stop sharing a folder", F, F, T, T, F, "files:manage", nullptr},
};

}  // namespace

const std::vector<toolDef>& toolDefs() { return kToolDefs; }

const toolDef& toolDefFor(std::string_view name) {
  for (const toolDef& d : kToolDefs) {
    if (name == d.name) return d;
  }
  std::fprintf(stderr, "mcpserver: no registry row for tool %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string describe(const toolDef& def, const std::string& text) {
  if (!def.scope) return text;
  return fmt::format("{} Requires an API token with the {} scope.", text, def.scope);
}

std::string instructions(bool readOnly) {
  std::string s = kInstructions;
  if (readOnly) {
    s += "\n\n";
    s += kReadOnlyParagraph;
  }
  return s;
}

ClientFunc Static(std::shared_ptr<const apiclient::Client> client) {
  return [client](const ctx::Context&, const CallRequest&) -> std::shared_ptr<const apiclient::Client> {
    if (!client) errs::raise("no Console client configured");
    return client;
  };
}

const ClientFunc NoToken = [](const ctx::Context&, const CallRequest&) -> std::shared_ptr<const apiclient::Client> {
  errs::raise(errs::Error::wrap("no API token is configured for this MCP server: " + apiclient::ErrUnauthorized.message(),
                                apiclient::ErrUnauthorized));
};

Server::Server(std::unique_ptr<mcp::Server> proto, std::shared_ptr<deps> d)
    : deps_(std::move(d)), proto_(std::move(proto)) {}

Server::~Server() = default;

bool Server::waitVersionCheck(std::chrono::milliseconds timeout) const { return deps_->waitSkewDone(timeout); }

std::unique_ptr<Server> New(Options o) {
  if (!o.Client) errs::raise("mcpserver.New: Options.Client is required (use mcpserver.Static(client))");
  std::string version = o.Version.empty() ? "dev" : o.Version;
  NowFunc now = o.Now ? o.Now : NowFunc([] { return std::chrono::system_clock::now(); });
  auto d = std::make_shared<deps>(o.Client, now, version, o.Log);

  mcp::Options mo;
  mo.info = mcp::Implementation{"halvane", "Halvane", version, kWebsite};
  mo.instructions = instructions(o.ReadOnly);
  kvlog::Logger log = o.Log;
  mo.log = [log](mcp::LogLevel level, std::string_view msg, const std::vector<mcp::LogAttr>& attrs) {
    kvlog::Level l = level == mcp::LogLevel::Debug  ? kvlog::Level::Debug
                     : level == mcp::LogLevel::Info ? kvlog::Level::Info
                     : level == mcp::LogLevel::Warn ? kvlog::Level::Warn
                                                    : kvlog::Level::Error;
    if (!log.enabled(l)) return;
    kvlog::Logger withAttrs = log;
    for (const mcp::LogAttr& a : attrs) withAttrs = withAttrs.with({{a.key, a.value}});
    withAttrs.log(l, msg);
  };
  mo.keepAlive = std::chrono::seconds(30);
  auto proto = std::make_unique<mcp::Server>(mo);
  for (const toolDef& def : kToolDefs) {
    if (o.ReadOnly && !def.readOnly) continue;
    if (def.add) def.add(*proto, d, def);
  }
  return std::make_unique<Server>(std::move(proto), std::move(d));
}

}  // namespace mcpserver
