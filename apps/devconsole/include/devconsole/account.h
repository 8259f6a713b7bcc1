// The emulator's account: one in-memory model from which every read
// endpoint derives its answer, so a change made through one endpoint shows
// up consistently in all the others (an export added is listed by
// /api/v1/exports and appears in the topology, pending until its host
// applies it).
//
// Host-reported state (what an agent tells the Console about itself) lives
// in Host; what the Console asked hosts to do (exports, assigned proxy
// ports, gateway publications) lives on Account with an "applied" flag, and
// the topology merges the two.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "devconsole/domains.h"
#include "devconsole/folders.h"
#include "devconsole/signals.h"
#include "devconsole/uptime.h"
#include "devconsole/watchdogs.h"
#include "jsonio/record.h"

namespace devconsole {

using apiclient::ProxyPortStats;

// A host as its agent reports it.
struct Host {
  std::string Name, Version, OS, Arch, QuillonVersion, RemoteAddr;
  std::string ConnectedAt, LastSeen;  // RFC 3339; the zero time means never
  std::vector<apiclient::App> Apps;
  std::vector<apiclient::ProxyPort> ProxyPorts;
  std::vector<apiclient::DirectPeer> Direct;
  std::vector<apiclient::Container> Containers;
  bool GatewayCapable = false, EntrypointCapable = false, WebCapable = false;
  std::string WebError;
  std::vector<apiclient::WebSite> WebSites;
  bool ProxyEnabled = false, WebConfigured = false, WebOff = false, QuillonCapable = false, UpdateCapable = false;
  std::string UpdateTarget, UpdatePin;
  bool AutoUpdate = false;
  std::optional<apiclient::UpdateStatus> Update;

  bool online() const { return !RemoteAddr.empty(); }
  static auto jsonFields() {
    using F = jsonio::Fields<Host>;
    return std::make_tuple(
        F::req("name", &Host::Name), F::omit("version", &Host::Version), F::omit("os", &Host::OS),
        F::omit("arch", &Host::Arch), F::omit("quillon_version", &Host::QuillonVersion),
        F::req("remote_addr", &Host::RemoteAddr), F::req("connected_at", &Host::ConnectedAt),
        F::req("last_seen", &Host::LastSeen), F::omit("apps", &Host::Apps), F::omit("proxy_ports", &Host::ProxyPorts),
        F::omit("direct", &Host::Direct), F::omit("containers", &Host::Containers),
        F::omit("gateway_capable", &Host::GatewayCapable), F::omit("entrypoint_capable", &Host::EntrypointCapable),
        F::omit("web_capable", &Host::WebCapable), F::omit("web_error", &Host::WebError),
        F::omit("web_sites", &Host::WebSites), F::omit("proxy_enabled", &Host::ProxyEnabled),
        F::omit("web_configured", &Host::WebConfigured), F::omit("web_off", &Host::WebOff),
        F::omit("quillon_capable", &Host::QuillonCapable), F::omit("update_capable", &Host::UpdateCapable),
        F::omit("update_target", &Host::UpdateTarget), F::omit("update_pin", &Host::UpdatePin),
        F::req("auto_update", &Host::AutoUpdate), F::omit("update", &Host::Update));
  }
};

// A proxy port the Console assigned; bound once its host has opened it.
struct AssignedProxyPort {
  std::string Daemon, Listen, Proto, Target;
  bool Bound = false;
  std::optional<ProxyPortStats> Stats;
  static auto jsonFields() {
    using F = jsonio::Fields<AssignedProxyPort>;
    return std::make_tuple(F::req("daemon", &AssignedProxyPort::Daemon), F::req("listen", &AssignedProxyPort::Listen),
                           F::omit("proto", &AssignedProxyPort::Proto), F::req("target", &AssignedProxyPort::Target),
                           F::req("bound", &AssignedProxyPort::Bound), F::omit("stats", &AssignedProxyPort::Stats));
  }
};

// An export the Console asked a host to serve. Once applied it is one of the
// host's apps (source "console"); a proxy export also waits for the host's
// reverse-proxy switch.
struct ManagedExport {
  apiclient::Export Spec;
  bool Applied = false;
  std::string Error;  // why an applied proxy export is not served
  static auto jsonFields() {
    using F = jsonio::Fields<ManagedExport>;
    return std::make_tuple(F::req("export", &ManagedExport::Spec), F::req("applied", &ManagedExport::Applied),
                           F::omit("error", &ManagedExport::Error));
  }
};

// A gateway publication; once applied its gateway host reports State
// ("active" or "error").
struct ManagedGateway {
  apiclient::Gateway Spec;
  bool Applied = false;
  std::string State, Error;
  std::optional<ProxyPortStats> Stats;
  static auto jsonFields() {
    using F = jsonio::Fields<ManagedGateway>;
    return std::make_tuple(F::req("gateway", &ManagedGateway::Spec), F::req("applied", &ManagedGateway::Applied),
                           F::omit("state", &ManagedGateway::State), F::omit("error", &ManagedGateway::Error),
                           F::omit("stats", &ManagedGateway::Stats));
  }
};

// One stretch of time in which probes of a service did not find it up.
struct Outage {
  int64_t Start = 0, End = 0;  // Unix seconds; End 0 means still going on
  std::string Kind;            // down, offline or unknown
  static auto jsonFields() {
    using F = jsonio::Fields<Outage>;
    return std::make_tuple(F::req("start", &Outage::Start), F::req("end", &Outage::End), F::req("kind", &Outage::Kind));
  }
};

// The probing history of one app: probed once a minute since Since, up
// except during its outages. Buckets of any window derive from it.
struct ProbeHistory {
  std::string Target;
  int64_t Since = 0;
  int64_t LatencyMS = 0;
  std::vector<Outage> Outages;
  static auto jsonFields() {
    using F = jsonio::Fields<ProbeHistory>;
    return std::make_tuple(F::req("target", &ProbeHistory::Target), F::req("since", &ProbeHistory::Since),
                           F::omit("latency_ms", &ProbeHistory::LatencyMS), F::omit("outages", &ProbeHistory::Outages));
  }
};

// An extra API token with limited scopes (the server's own token has all).
struct APIToken {
  std::string Token;
  std::vector<std::string> Scopes;
  static auto jsonFields() {
    using F = jsonio::Fields<APIToken>;
    return std::make_tuple(F::req("token", &APIToken::Token), F::req("scopes", &APIToken::Scopes));
  }
};

struct Account {
  std::string Username;  // the account the credentials act as
  int64_t Clock = 0;     // Unix seconds; 0 follows the wall clock
  apiclient::Info Info;
  std::map<std::string, jsonio::Raw> Quotas;
  std::vector<Host> Hosts;
  std::vector<ManagedExport> Exports;
  std::vector<AssignedProxyPort> ProxyPorts;
  std::vector<ManagedGateway> Gateways;
  std::vector<apiclient::UserInfo> Users;
  std::vector<apiclient::AppViewer> Viewers;
  std::vector<apiclient::Grant> Grants;
  std::vector<apiclient::Takedown> Takedowns;
  std::vector<apiclient::Report> Reports;
  std::vector<apiclient::AuditEntry> Audit;  // oldest first
  std::vector<apiclient::Usage> Usage;
  std::vector<apiclient::HealthCheck> HealthChecks;
  std::vector<ProbeHistory> Probes;
  apiclient::Updates Updates;
  apiclient::WebDefaultSite DefaultSite;
  std::vector<APIToken> Tokens;
  DomainState Domains;
  FolderState Folders;
  UptimeMonitors Uptime;
  devconsole::Watchdogs Watchdogs;
  SignalBook Signals;

  static auto jsonFields() {
    using F = jsonio::Fields<Account>;
    return std::make_tuple(
        F::req("username", &Account::Username), F::omit("clock", &Account::Clock), F::req("info", &Account::Info),
        F::req("quotas", &Account::Quotas), F::req("hosts", &Account::Hosts), F::req("exports", &Account::Exports),
        F::req("proxy_ports", &Account::ProxyPorts), F::req("gateways", &Account::Gateways),
        F::req("users", &Account::Users), F::req("viewers", &Account::Viewers), F::req("grants", &Account::Grants),
        F::req("takedowns", &Account::Takedowns), F::req("reports", &Account::Reports),
        F::req("audit", &Account::Audit), F::req("usage", &Account::Usage),
        F::req("health_checks", &Account::HealthChecks), F::req("probes", &Account::Probes),
        F::req("updates", &Account::Updates), F::req("default_site", &Account::DefaultSite),
        F::omit("tokens", &Account::Tokens), F::req("domains", &Account::Domains),
        F::req("folders", &Account::Folders),
        F::req("uptime", &Account::Uptime),
        F::req("watchdogs", &Account::Watchdogs),
        F::req("signals", &Account::Signals));
  }

  // The current time, Unix seconds.
  int64_t now() const;

  Host* findHost(std::string_view name);
  const Host* findHost(std::string_view name) const;

  // The topology snapshot: hosts with their applied publications merged in
  // and the pending ones listed apart, plus the routed public hostnames.
  apiclient::Topology topology() const;
  apiclient::Limits limits(const std::string& username) const;
  // The service uptime of window "hour", "day" or "week" (others throw),
  // for one app or monitor key, every app of one host ("username/daemon"),
  // or everything.
  apiclient::Uptime uptime(std::string_view window, std::string_view target) const;
  // The public hostname a public HTTP export is served on.
  std::string exportHostname(const apiclient::Export& e) const;

  // Marks what online hosts would have applied by now as applied: exports
  // (proxy exports only where the switch is on, container exports only where
  // the host reports the container), assigned proxy ports and
  // gateway publications (active).
  void settle();
  // Brings everything that runs on the clock up to now: monitors probe
  // what is due, watchdogs whose deadline passed go down, signals whose
  // silence ran out close.
  void tick();
  // Appends an audit entry stamped now.
  void audit(std::string action, std::string detail);
  // Refuses a model that names hosts it does not have, or duplicates them.
  void validate() const;
};

// RFC 3339 in UTC, whole seconds; 0 gives the zero time
// "0001-01-01T00:00:00Z", which clients read as never.
std::string formatRFC3339(int64_t unixSeconds);

// Reads an account from a JSON file of the model (as --dump writes it).
Account loadAccount(const std::string& path);

}  // namespace devconsole
