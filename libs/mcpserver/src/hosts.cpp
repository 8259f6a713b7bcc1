// The host tools: list, enroll, remove, and the HTTP Reverse Proxy switch.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/client.h"
#include "apiclient/call.h"
#include "install/install.h"
#include "names/names.h"
#include "strs/strs.h"
#include "tools.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// Filled by position in hostViewOf, from w.Host, w.State, w.Error, w.NotAfter, w.Issuer and
// w.Recipients in that order. The first three are strings, so swapping two of them here still
// compiles and puts, say, an error text where the state belongs. Change the two places together.
struct webSiteView {
  std::string host, state, error;
  int64_t not_after = 0;
  bool issuer = false;
  std::vector<std::string> recipients;
  static auto jsonFields() {
    using F = jsonio::Fields<webSiteView>;
    return std::make_tuple(
        F::req("host", &webSiteView::host),
        F::req("state", &webSiteView::state,
               "active (serving with a certificate), pending (waiting for one), issuing (this host is ordering it), or error"),
        F::omit("error", &webSiteView::error),
        F::omit("not_after", &webSiteView::not_after, "unix seconds the served certificate expires"),
        F::omit("issuer", &webSiteView::issuer, "true when this host is the one obtaining the certificate for this hostname"),
        F::omit("recipients", &webSiteView::recipients,
                "hosts this one shared the certificate key with; every entry should be one of the user's own web hosts"));
  }
};

// One host as host_list reports it, built from a Daemon by hostViewOf. A new field needs three
// edits: the member, its entry in jsonFields, and the assignment in hostViewOf. A member left
// unassigned there keeps its default, so a bool would read false for each host. The strings beside
// the fields speak to the agent that reads the answer, so they have to stay true when the code
// behind a field changes.
struct hostView {
  std::string daemon;
  bool online = false;
  std::string version, os, arch;
  int64_t last_seen = 0;
  std::string last_seen_human;
  std::vector<std::string> apps;
  std::vector<candidateView> export_candidates;
  bool gateway_capable = false, web_capable = false;
  std::string web_error;
  bool web_off = false, reverse_proxy_enabled = false;
  std::vector<webSiteView> web_sites;
  std::vector<std::string> pending_exports;
  static auto jsonFields() {
    using F = jsonio::Fields<hostView>;
    return std::make_tuple(
        F::req("daemon", &hostView::daemon, "fully qualified host name; use this exact value in other tools"),
        F::req("online", &hostView::online, "true when the host is connected to the Console right now"),
        F::omit("version", &hostView::version, "halvaned version the host reports; empty means the host is too old to say"),
        F::omit("os", &hostView::os), F::omit("arch", &hostView::arch),
        F::req("last_seen", &hostView::last_seen, "unix seconds of the last contact; 0 means it has never connected"),
        F::req("last_seen_human", &hostView::last_seen_human, "the same instant relative to now, for example '3m ago'"),
        F::req("apps", &hostView::apps, "app names this host already publishes"),
        F::req("export_candidates", &hostView::export_candidates,
               "container ports this host reports that appear unpublished; feed one into service_export_add. A port "
               "already exported under a DIFFERENT app name can still appear here if this token may not read the "
               "export list, so service_list kind \"exports\" is the authoritative check before creating one"),
        F::req("gateway_capable", &hostView::gateway_capable,
               "true when this host runs the gateway role and can publish other hosts' apps on its own ports"),
        F::req("web_capable", &hostView::web_capable,
               "true when this host runs the gateway role's web option and is listening: it serves the account's "
               "global-front domains over HTTPS and qualifies for domain_add/domain_front with front global"),
        F::omit("web_error", &hostView::web_error,
                "why the web option is not serving while it is enabled (typically a refused low-port bind)"),
        F::omit("web_off", &hostView::web_off,
                "true when the account switched this host's web option off from the Console (hosts page or halvanectl "
                "gateway web on|off): the host keeps the option in its config but serves nothing until it is switched "
                "back on"),
        F::omit("reverse_proxy_enabled", &hostView::reverse_proxy_enabled,
                "true when the account turned this host's HTTP Reverse Proxy on (host_reverse_proxy_enable; default "
                "off): its proxy exports are pushed and served. Off, a proxy export stays pending"),
        F::omit("web_sites", &hostView::web_sites, "hostnames this host serves over HTTPS with their certificate state"),
        F::omit("pending_exports", &hostView::pending_exports,
                "exports the Console assigned that this host has not applied yet (offline or still starting)"));
  }
};

// host_list takes no arguments, yet registerTool is given an input type for each tool, so this one
// describes an empty set of fields.
struct hostListIn {
  static auto jsonFields() { return std::make_tuple(); }
};

// summary, next_steps and warnings are inherited from Outcome, and outcomeFields adds the
// inherited fields to the tuple after the struct's own. The other results in this file are put
// together the same way; a jsonFields without that call would describe the struct's own members
// alone.
struct hostListOut : Outcome {
  std::vector<hostView> hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<hostListOut>;
    return std::tuple_cat(std::make_tuple(F::req("hosts", &hostListOut::hosts)), outcomeFields<hostListOut>());
  }
};

// Maps one Console record to its view without any further Console call, so hostList can run it
// once per host at no network cost. exported is the set of names already published, which
// candidates takes along with the host to work out the export candidates. now is handed in rather
// than read here, so the hosts of one answer are measured against the same instant.
hostView hostViewOf(const Daemon& d, const std::set<std::string>& exported, TimePoint now) {
  hostView v;
  v.daemon = d.Name;
  v.online = d.Online();
  v.version = d.Version;
  v.os = d.OS;
  v.arch = d.Arch;
  v.last_seen = unixOf(d.LastSeen);
  // Works from the number just stored, so the two last_seen fields cannot disagree. A host last
  // seen 200 seconds before now gives "3m20s ago"; a value of 0 gives "never".
  v.last_seen_human = humanAgo(v.last_seen, now);
  for (const auto& a : d.Apps) v.apps.push_back(a.Name);
  // Sorted by name so that the order in which the Console sends the apps does not show in the
  // answer.
  std::sort(v.apps.begin(), v.apps.end());
  v.export_candidates = candidates(d, exported);
  v.gateway_capable = d.GatewayCapable;
  v.web_capable = d.WebCapable;
  v.web_error = d.WebError;
  v.web_off = d.WebOff;
  v.reverse_proxy_enabled = d.ProxyEnabled;
  for (const auto& w : d.WebSites) {
    v.web_sites.push_back(webSiteView{w.Host, w.State, w.Error, w.NotAfter, w.Issuer, w.Recipients});
  }
  for (const auto& p : d.PendingExports) v.pending_exports.push_back(p.Name);
  return v;
}

// The agent plans its calls from this text, so its promises bind the code: last_seen 0 for a host
// that has not connected, and an example_call on the export candidates that service_export_add
// takes unchanged.
constexpr const char* kHostListText =
    "Lists every host (machine running the halvaned agent) in the account with its connection state, agent version, "
    "published apps and export candidates. Use it to confirm that a newly enrolled machine came online, to find the "
    "exact \"username/daemon\" value other tools take, and to see what a host could export. \"online\": false means "
    "the agent is not running, the machine is off, or it has no outbound internet access. A host that never "
    "connected still appears once enrolled, with last_seen 0. Every export candidate carries an example_call object: "
    "pass it to service_export_add as it is.";

// Reads the topology once and takes both the list and the online count from that snapshot, so the
// summary agrees with the hosts below it. An empty account returns early with advice to enroll;
// otherwise the advice is about publishing, with an extra step and a warning when nothing is
// connected. For three hosts of which one is connected the summary reads "3 host(s), 1 online."
hostListOut hostList(const ctx::Context& c, const session& s, const hostListIn&, TimePoint now) {
  const char* op = "host_list";
  apiclient::Topology topo = consoleCall(op, [&] { return s.client().Topology(c); });
  // Fetched once, outside the loop, and shared by the hosts. A token that may not read the export
  // list can leave a published port among the candidates, as the description of export_candidates
  // tells the agent.
  std::set<std::string> exported = exportedSet(c, s);
  hostListOut out;
  int online = 0;
  for (const auto& d : topo.Daemons) {
    out.hosts.push_back(hostViewOf(d, exported, now));
    if (d.Online()) online++;
  }
  // Orders by the fully qualified name, so the hosts of one username stand together and repeated
  // calls list them alike.
  std::sort(out.hosts.begin(), out.hosts.end(), [](const hostView& a, const hostView& b) { return a.daemon < b.daemon; });
  // Has to return before the offline check below: with no hosts the online count is 0 as well, and
  // the answer would go on to warn that every host is offline.
  if (out.hosts.empty()) {
    out.summary = "This account has no hosts yet.";
    out.next_steps = {"Call host_enroll with a short machine name (for example 'vm1') to get an install command, then "
                      "run that command on the machine."};
    return out;
  }
  out.summary = fmt::format("{} host(s), {} online.", out.hosts.size(), online);
  out.next_steps = {"Use a host's exact \"daemon\" value in every other tool.",
                    "To publish something, pick an entry from a host's export_candidates and pass its example_call to "
                    "service_export_add (add \"public\": true for a public HTTPS URL)."};
  // At this point there is at least one host, so a count of 0 really means that all of them are
  // offline. The advice comes as a next step and the plain fact as a warning, because an export
  // made now is recorded but not applied until the host reconnects.
  if (online == 0) {
    out.next_steps.push_back("No host is connected. An export against an offline host is recorded and only applied "
                             "when it reconnects, so start the agent on the machine first.");
    out.warnings.push_back("every host in this account is offline right now");
  }
  return out;
}

// host_enroll

struct hostEnrollIn {
  // host_name is the short name here, while the other host tools take "username/daemon". A
  // ttl_seconds of 0 is the same as leaving it out.
  std::string host_name, flavor, username;
  int64_t ttl_seconds = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<hostEnrollIn>;
    return std::make_tuple(
        F::req("host_name", &hostEnrollIn::host_name,
               "short machine name, lowercase letters digits hyphens and underscores, for example 'vm1'; NOT the "
               "username/daemon form"),
        F::omit("flavor", &hostEnrollIn::flavor, "install flavor: systemd (default), systemd-gateway, or all")
            .withEnum(enrollFlavors),
        F::omit("username", &hostEnrollIn::username,
                "account to enroll under; leave empty to use the token's own account (operator credentials must set it)"),
        F::omit("ttl_seconds", &hostEnrollIn::ttl_seconds,
                "how long the join token stays valid, in seconds; empty uses the Console default (about one hour)"));
  }
};

// Built by position in hostEnroll from an install::Command. All five members are strings, so a
// changed order compiles and would, for instance, present the privilege as the command to run;
// keep the order in step with that initializer.
struct commandView {
  std::string flavor, summary, command, privilege, root_command;
  static auto jsonFields() {
    using F = jsonio::Fields<commandView>;
    return std::make_tuple(F::req("flavor", &commandView::flavor), F::req("summary", &commandView::summary),
                           F::req("command", &commandView::command), F::req("privilege", &commandView::privilege),
                           F::omit("root_command", &commandView::root_command));
  }
};

// Carries the host's name in two forms: daemon is "username/daemon", the value for later tool
// calls, and stored_name is the part after the slash, which the machine registers under and its
// unit is named after. join_token is a live credential and also sits inside the command texts, so
// the whole result needs the care given to a secret, not just that field.
struct hostEnrollOut : Outcome {
  std::string daemon, stored_name, join_token, ca_fingerprint, console_host;
  std::vector<commandView> commands;
  std::string verify_with;
  static auto jsonFields() {
    using F = jsonio::Fields<hostEnrollOut>;
    return std::tuple_cat(
        std::make_tuple(
            F::req("daemon", &hostEnrollOut::daemon,
                   "the fully qualified host name the token binds, 'username/daemon'; use THIS value in every later call"),
            F::req("stored_name", &hostEnrollOut::stored_name,
                   "the account-scoped name the Console derived, without the username/ prefix; it is what the machine "
                   "registers as and what the systemd unit is named after"),
            F::req("join_token", &hostEnrollOut::join_token,
                   "one-time secret already embedded in the install commands; treat it as a credential"),
            F::req("ca_fingerprint", &hostEnrollOut::ca_fingerprint,
                   "Console CA fingerprint the agent pins; already embedded in the commands"),
            F::req("console_host", &hostEnrollOut::console_host,
                   "Console control endpoint host:port the machine connects out to"),
            F::req("commands", &hostEnrollOut::commands,
                   "one entry per install flavor: flavor, summary, and the exact shell command to run ON the machine. "
                   "\"privilege\" says what the runner needs there (always \"root\"); \"root_command\" is the same "
                   "install without sudo for a session that is already root"),
            F::req("verify_with", &hostEnrollOut::verify_with, "how to confirm enrollment actually worked")),
        outcomeFields<hostEnrollOut>());
  }
};

// The flavors are spelled out here, in enrollFlavors, in flavorNames and in the labels of
// install::Flavors. Adding or renaming one means changing them all, or the agent is offered a
// flavor that the code refuses or finds no command for.
constexpr const char* kHostEnrollText =
    "Enrolls a new machine: returns a ONE-TIME join token, the Console CA fingerprint and the ready-to-run install "
    "command. It does not touch the machine: you must run the command ON the target yourself (over SSH, 'limactl "
    "shell', a cloud-init script). The command needs only outbound internet access: no inbound port, no public IP, no "
    "port forwarding. Flavors: \"systemd\" (the default) installs halvaned as a systemd service under an unprivileged "
    "system user and discovers Docker containers when the machine has Docker; \"systemd-gateway\" adds the gateway "
    "role, which lets the host publish other hosts' apps on its own ports, any port including those below 1024 (the "
    "unit is granted exactly CAP_NET_BIND_SERVICE); \"all\" returns both. There is no container flavor: the daemon "
    "never runs inside a container (the docker-run install was retired in v0.12.0). Every flavor needs root: the "
    "command pipes to 'sudo sh'; a session that is already root uses \"root_command\", since many minimal images have "
    "no sudo. Without root the installer refuses cleanly, changes nothing and prints the exact line to re-run, so a "
    "failed attempt never half-installs or burns the token. Over SSH, sudo cannot ask for a password without a "
    "terminal: use 'ssh -t', a NOPASSWD rule or a root login (a password prompt without a terminal fails with \"sudo: "
    "no tty present\"; 'ssh -t' also makes the installer's \"existing installation found\" prompt interactive). If "
    "you have no root there, hand the command to the user verbatim and say what it does: it installs a boot-started "
    "systemd unit under the unprivileged halvd account with read access to the Docker socket ('--no-docker' declines "
    "that part). host_name is the SHORT name (vm1); the Console derives the stored name (usually "
    "\"<username>-<host_name>\") and returns the \"daemon\" value to use from then on: never invent it. The token is "
    "single-use and short-lived: call again for a fresh one. Only host_list showing online: true proves the "
    "enrollment worked.";

// Trims and lowercases first, so " Systemd " is accepted. Empty means the default, systemd, and
// "gateway" is taken as a short form of systemd-gateway although the enum of the input does not
// list it. The order of the result matters: for "all" systemd comes first, and so becomes
// commands[0] in the answer of hostEnroll.
std::vector<std::string> flavorNames(std::string_view op, std::string_view flavor) {
  std::string f = strs::toLower(strs::trim(flavor));
  if (f.empty() || f == "systemd") return {"systemd"};
  if (f == "systemd-gateway" || f == "gateway") return {"systemd-gateway"};
  if (f == "all") return {"systemd", "systemd-gateway"};
  // No return follows, here or after the other failArg calls in this file: the code counts on
  // failArg to throw. If it came back, this function would run off its end without a value.
  failArg(op, fmt::format("unknown flavor {}", strs::quote(flavor)), "use one of: systemd, systemd-gateway, all");
}

std::vector<std::string> enrollWarnings(const std::string& consoleHost) {
  if (!privateHost(consoleHost)) return {};
  return {fmt::format(
      "this MCP server talks to the Console at {}, which is loopback or a private address. The install command "
      "embeds it, so it only works on a machine that can reach that address (the Console's own machine, or the same "
      "private network). Set HALVANE_CONSOLE to an address the target machine can reach before enrolling a remote "
      "host.",
      strs::quote(consoleHost))};
}

// Runs in a fixed order: check the arguments, fetch the Console's info, check the values that go
// into the command, mint the token, then build the commands. The token is single-use and
// short-lived, so the checks that can refuse a call stand before it. Nothing here contacts the
// target machine; the result is a command for someone to run there, which is why the summary says
// that nothing has been installed yet.
hostEnrollOut hostEnroll(const ctx::Context& c, const session& s, const hostEnrollIn& in) {
  const char* op = "host_enroll";
  std::string name(strs::trim(in.host_name));
  // Caught ahead of the general name check to give a better answer: an agent used to the other
  // tools will pass "alice/vm1", and this text tells it to pass "vm1" instead of reciting the
  // permitted characters.
  if (name.find('/') != std::string::npos) {
    failArg(op, fmt::format("host_name {} must be the SHORT machine name, without a username prefix.", strs::quote(name)),
            "pass just the machine name (for example 'vm1'); the Console derives the account-scoped name and returns "
            "it as \"daemon\"");
  }
  // capture turns a thrown failure into an Error that tests true, so the validator's own message
  // can be joined with advice the agent can act on.
  if (errs::Error e = errs::capture([&] { names::ValidateHostName(name); })) {
    failArg(op, e.message(),
            "use lowercase letters, digits, hyphens and underscores, starting with a letter or digit, for example 'vm1'");
  }
  // Resolved before the first Console call, so a misspelled flavor costs neither a request nor a
  // token.
  std::vector<std::string> wanted = flavorNames(op, in.flavor);
  apiclient::Info info = consoleCall(op, [&] { return s.info(c); });
  std::string consoleHost;
  // The host part of the configured Console URL is what the target machine will connect to. If
  // that URL does not parse, other arguments will not help, so the advice names the
  // HALVANE_CONSOLE setting and a restart.
  if (errs::Error e = errs::capture([&] { consoleHost = s.client().BaseHost(); })) {
    failArg(op, "the configured Console base URL does not parse: " + e.message(),
            "set HALVANE_CONSOLE to the Console's full URL, for example https://console.halvane.net, and restart this "
            "MCP server");
  }
  // The Console's own values go into a command another machine runs as
  // root; check them before a token is spent on a command we would refuse.
  consoleCall(op, [&] {
    // These are the values besides the token and the name that end up in the command. The first
    // check that throws ends the enrollment before NewToken is reached, and running them inside
    // consoleCall reports it under this tool's name.
    install::checkConsoleHost(consoleHost);
    install::checkControlPort(info.ControlPort);
    install::checkFingerprint(info.CAFingerprint);
  });

  apiclient::TokenRequest req;
  req.Username = std::string(strs::trim(in.username));
  req.Daemon = name;
  req.TTLSeconds = in.ttl_seconds;
  // Put a new check on the arguments or on the Console's values above this line, so that a refused
  // call does not use up a token.
  apiclient::TokenResult tok = consoleCall(op, [&] { return s.client().NewToken(c, req); });
  // The Console may store the host under another name than the one asked for, so from here on its
  // reply counts and the requested name is just the fallback. Asking for "vm1" may bring back
  // "alice-vm1" or "alice/alice-vm1"; shortName makes "alice-vm1" of both.
  if (tok.Daemon.empty()) tok.Daemon = name;
  std::string qualified = consoleCall(op, [&] { return s.qualify(c, in.username, tok.Daemon); });

  // A qualified reply names the stored name after the username.
  std::string stored = shortName(tok.Daemon);
  install::SystemdOpts opts{stored, consoleHost, info.ControlPort, tok.Token, info.CAFingerprint, false};
  std::vector<install::Command> all = consoleCall(op, [&] { return install::Flavors(opts); });

  hostEnrollOut out;
  out.daemon = qualified;
  out.stored_name = stored;
  out.join_token = tok.Token;
  out.ca_fingerprint = info.CAFingerprint;
  out.console_host = consoleHost + ":" + std::string(info.ControlPort);
  // The outer loop runs over the wanted flavors, so commands follow the order of flavorNames and
  // not that of install::Flavors. The first next step sends the agent to commands[0], which for
  // "all" is therefore the plain systemd install. A wanted flavor without a matching command adds
  // no entry.
  for (const std::string& w : wanted) {
    for (const auto& cmd : all) {
      if (cmd.flavor == w) out.commands.push_back(commandView{cmd.flavor, cmd.summary, cmd.command, cmd.privilege, cmd.root_command});
    }
  }
  out.verify_with = fmt::format("call host_list and look for daemon {} with online: true", strs::quote(qualified));
  out.summary = fmt::format(
      "Minted a one-time join token for host {}. Nothing has been installed yet: the command still has to run on the "
      "machine.",
      strs::quote(qualified));
  out.next_steps = {
      "Run the command from commands[0].command ON the target machine (for example: ssh <host> '<command>', or "
      "limactl shell <vm> -- <command>).",
      fmt::format("Then call host_list and wait until daemon {} reports online: true; this normally takes under 10 "
                  "seconds.",
                  strs::quote(qualified)),
      "Then call service_list (kind \"candidates\") to see what that host can publish, and service_export_add to "
      "publish one.",
      "The install needs root ON THE TARGET: the command already pipes to `sudo sh`. If your session there is already "
      "root, run that entry's root_command instead (minimal images often have no sudo). Over SSH use `ssh -t` or a "
      "NOPASSWD rule, since sudo cannot prompt for a password without a terminal. With no root at all, hand the "
      "command to someone who has it rather than improvising: it refuses to half-install and prints the exact line to "
      "re-run."};
  out.warnings = enrollWarnings(consoleHost);
  return out;
}

// host_remove

struct hostRemoveIn {
  // confirm starts as false, so an input that does not set it ends in the preview and not in a
  // deletion.
  std::string daemon;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<hostRemoveIn>;
    return std::make_tuple(
        F::req("daemon", &hostRemoveIn::daemon, "fully qualified host name from host_list, for example 'alice/vm1'"),
        F::req("confirm", &hostRemoveIn::confirm,
               "must be true; a safety interlock so a host is never deleted by an accidental call. false returns what "
               "would be deleted without deleting it"));
  }
};

// removed is worked out from the topology read just before the deletion; it is not a list the
// Console sends back.
struct hostRemoveOut : Outcome {
  std::string daemon;
  std::vector<std::string> removed;
  static auto jsonFields() {
    using F = jsonio::Fields<hostRemoveOut>;
    return std::tuple_cat(std::make_tuple(F::req("daemon", &hostRemoveOut::daemon),
                                          F::req("removed", &hostRemoveOut::removed,
                                                 "the publications that went away with the host")),
                          outcomeFields<hostRemoveOut>());
  }
};

// The list promised for confirm: false reaches the agent as the text of an argument error, not as
// a normal result, so that a preview cannot be mistaken for a removal that took place.
constexpr const char* kHostRemoveText =
    "Removes a host from the account together with everything it published (exports, proxy ports, gateway "
    "publications); its certificate stops authenticating on its next reconnect. It does NOT uninstall anything on the "
    "machine: the agent there keeps retrying until it is removed locally ('sudo systemctl disable --now "
    "halvaned-<name>'). Irreversible: confirm must be true. Copy the exact daemon value from host_list. confirm: false "
    "is safe and returns the list of what would be deleted.";

// Lists what disappears with a host, in two parts: what the host publishes itself, and the ports
// on other hosts that forward to one of its apps. The second part is easy to overlook, since those
// ports belong to machines that stay. The same lines serve as the preview for confirm: false and
// as the removed list afterwards.
std::vector<std::string> publicationsOf(const apiclient::Topology& topo, const Daemon& host) {
  std::vector<std::string> out;
  // The closing slash keeps similar names apart: "alice/vm1/" matches the target "alice/vm1/web"
  // but not "alice/vm10/web", which a bare "alice/vm1" would match as well.
  std::string prefix = host.Name + "/";
  for (const auto& a : host.Apps) {
    std::string line = "app " + host.Name + "/" + a.Name;
    if (!a.PublicHost.empty()) line += " (https://" + a.PublicHost + ")";
    out.push_back(line);
  }
  for (const auto& p : host.ProxyPorts) out.push_back("proxy port " + p.Listen + " -> " + p.Target + " on this host");
  for (const auto& g : host.GatewayPorts) {
    out.push_back(fmt::format("gateway port {}/{} -> {} on this host", g.Port, g.Proto, g.Target));
  }
  for (const auto& d : topo.Daemons) {
    // The host's own ports were added above with "on this host"; without this skip, one that
    // points at its own app would be listed twice.
    if (d.Name == host.Name) continue;
    for (const auto& p : d.ProxyPorts) {
      if (strs::hasPrefix(p.Target, prefix)) out.push_back("proxy port " + p.Listen + " on " + d.Name + " -> " + p.Target);
    }
    for (const auto& g : d.GatewayPorts) {
      if (strs::hasPrefix(g.Target, prefix)) {
        out.push_back(fmt::format("gateway port {}/{} on {} -> {}", g.Port, g.Proto, d.Name, g.Target));
      }
    }
  }
  // Sorting whole lines groups them by their first word: apps, then gateway ports, then proxy
  // ports.
  std::sort(out.begin(), out.end());
  return out;
}

// The step that tells the agent how to stop the agent on the machine. The
// name comes from the Console and lands in a shell line; a name the shell
// could read as more than a word gets no command at all.
std::string stopAgentStep(const std::string& daemon) {
  // Enrollment names the unit after the part behind the slash, so "alice/alice-vm1" leads to the
  // unit halvaned-alice-vm1. The check below is made on this short part because it is what goes
  // into the command.
  std::string name = shortName(daemon);
  if (names::isDaemonName(name)) {
    return fmt::format("Stop the agent on the machine itself: 'sudo systemctl disable --now halvaned-{}'.", name);
  }
  return fmt::format("Stop the agent on the machine itself: its unit is named after {}, which is not safe to paste "
                     "into a shell, so find it with 'systemctl list-units halvaned-*' and disable it there.",
                     strs::quote(name));
}

// Looks the host up in a fresh topology before anything else, which makes a mistyped name fail
// with advice and gives the list of what would go. The deletion comes last, after the confirm
// check, and nothing ahead of it changes the account. The agent on the machine is not touched,
// hence the first next step.
hostRemoveOut hostRemove(const ctx::Context& c, const session& s, const hostRemoveIn& in) {
  const char* op = "host_remove";
  std::string name(strs::trim(in.daemon));
  if (name.find('/') == std::string::npos) {
    failArg(op, fmt::format("daemon {} is not a fully qualified host name.", strs::quote(name)),
            "a host is \"username/daemon\", for example 'alice/vm1'. Call host_list and copy a \"daemon\" value");
  }
  apiclient::Topology topo = consoleCall(op, [&] { return s.client().Topology(c); });
  const Daemon* host = nullptr;
  for (const auto& d : topo.Daemons) {
    // Compares the full name exactly, with no prefix or case matching, so a near miss cannot
    // remove another host. The pointer leads into topo.Daemons, so topo has to stay alive and
    // unchanged for as long as host is used.
    if (d.Name == name) host = &d;
  }
  if (!host) {
    failArg(op, fmt::format("no host named {} in this account.", strs::quote(name)),
            "call host_list and copy an exact \"daemon\" value");
  }
  // Taken before the removal, because a topology read afterwards would no longer hold the host or
  // its publications.
  std::vector<std::string> doomed = publicationsOf(topo, *host);
  // failArg throws, so a call without confirm cannot reach RemoveDaemon below. Anything added to
  // this branch has to end the call in the same way.
  if (!in.confirm) {
    std::string list = doomed.empty() ? "(nothing else: this host publishes nothing right now)" : strs::join(doomed, "\n  ");
    failArg(op,
            fmt::format("confirm was false, so nothing was deleted. Removing {} would also delete:\n  {}",
                        strs::quote(name), list),
            fmt::format("if that is what you want, call host_remove again with daemon {} and confirm: true",
                        strs::quote(name)));
  }
  consoleCall(op, [&] { s.client().RemoveDaemon(c, name); });
  hostRemoveOut out;
  out.daemon = name;
  out.removed = doomed;
  out.summary = fmt::format("Removed host {} and {} publication(s) from the account.", strs::quote(name), doomed.size());
  out.next_steps = {stopAgentStep(name), "Call host_list to confirm the host is gone."};
  return out;
}

// host_reverse_proxy_enable / _disable

struct hostProxyIn {
  // Shared by the enable and disable tools. The direction is not an argument: it follows from
  // which tool was called, so an agent cannot send a value that contradicts the tool's name.
  std::string daemon;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxyIn>;
    return std::make_tuple(
        F::req("daemon", &hostProxyIn::daemon, "fully qualified host name from host_list, for example 'alice/gw1'"));
  }
};

// enabled repeats the state that was asked for once the Console has accepted the call; it is not
// read back from the host.
struct hostProxyOut : Outcome {
  std::string daemon;
  bool enabled = false;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxyOut>;
    return std::tuple_cat(std::make_tuple(F::req("daemon", &hostProxyOut::daemon),
                                          F::req("enabled", &hostProxyOut::enabled, "the switch's new state")),
                          outcomeFields<hostProxyOut>());
  }
};

// The reason for the default stands in the text on purpose: it lets the agent weigh what the
// switch opens on that network before it turns it on.
constexpr const char* kProxyOnText =
    "Turns a gateway host's HTTP Reverse Proxy ON. It is off by default, because the switch lets the Console point "
    "that machine at ANY address on its own network through service_reverse_proxy_add, so turning it on is an "
    "explicit per-host decision. The host needs the gateway role (host_list shows gateway_capable).";

constexpr const char* kProxyOffText =
    "Turns a gateway host's HTTP Reverse Proxy OFF, failing closed: the host stops serving every proxy host at once. "
    "They stay recorded and come back when the switch is turned on again with host_reverse_proxy_enable.";

// Does the work of both tools. op is the name of the tool that was called, so that errors carry
// the right one, and on is the state to set. The two have to match, which the two registrations
// below see to.
hostProxyOut hostReverseProxy(const ctx::Context& c, const session& s, const hostProxyIn& in, const char* op, bool on) {
  std::string name(strs::trim(in.daemon));
  if (name.find('/') == std::string::npos) {
    failArg(op, fmt::format("daemon {} is not a fully qualified host name.", strs::quote(name)),
            "a host is \"username/daemon\", for example 'alice/gw1'. Call host_list and copy a \"daemon\" value");
  }
  // There is no topology lookup first, unlike in hostRemove, so whether the host exists and may
  // have the switch is left to the Console's answer. Only the form of the name is checked here.
  consoleCall(op, [&] { s.client().SetDaemonProxy(c, name, on); });
  hostProxyOut out;
  out.daemon = name;
  out.enabled = on;
  if (on) {
    out.summary = fmt::format("The HTTP Reverse Proxy is now on for {}.", name);
    out.next_steps = {fmt::format(
        "Add a proxy host: call service_reverse_proxy_add with daemon {}, an app name and the upstream URL.",
        strs::quote(name))};
  } else {
    out.summary = fmt::format("The HTTP Reverse Proxy is now off for {}; its proxy hosts are kept but not served.", name);
    out.next_steps = {fmt::format("To serve them again, call host_reverse_proxy_enable with daemon {}.", strs::quote(name))};
  }
  return out;
}

}  // namespace

void addHostList(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def) {
  // host_list is the one tool here that needs the clock, so it wraps its function in a lambda and
  // reads the time on each call, not once at registration. The lambda holds a plain pointer and no
  // share in deps, so deps has to live as long as the handler can be called.
  deps* dp = d.get();
  registerTool<hostListIn, hostListOut>(srv, d, def, kHostListText,
                                        [dp](const ctx::Context& c, const session& s, const hostListIn& in) {
                                          return hostList(c, s, in, dp->now());
                                        });
}

void addHostEnroll(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def) {
  // hostEnroll already has the parameters a handler gets, so it is passed as it is; the same goes
  // for hostRemove below.
  registerTool<hostEnrollIn, hostEnrollOut>(srv, d, def, kHostEnrollText, hostEnroll);
}

void addHostRemove(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def) {
  registerTool<hostRemoveIn, hostRemoveOut>(srv, d, def, kHostRemoveText, hostRemove);
}

void addHostReverseProxyEnable(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def) {
  registerTool<hostProxyIn, hostProxyOut>(
      srv, d, def, kProxyOnText, [](const ctx::Context& c, const session& s, const hostProxyIn& in) {
        // The name and the flag are written side by side so the pairing can be seen; exchanging
        // the flag with that of the disable tool would make each do the opposite of its name.
        return hostReverseProxy(c, s, in, "host_reverse_proxy_enable", true);
      });
}

void addHostReverseProxyDisable(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def) {
  registerTool<hostProxyIn, hostProxyOut>(
      srv, d, def, kProxyOffText, [](const ctx::Context& c, const session& s, const hostProxyIn& in) {
        return hostReverseProxy(c, s, in, "host_reverse_proxy_disable", false);
      });
}

}  // namespace mcpserver
