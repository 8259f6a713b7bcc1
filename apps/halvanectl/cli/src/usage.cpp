#include "cli/usage.h"

#include <string>

namespace cli {

namespace {

struct Entry {
  const char* words;
  const char* lines[3];
};

// Each entry: two spaces, the words padded to 26 columns, the description;
// further description lines are indented by 28 spaces.
const Entry kCommands[] = {
    {"setup", {"wire this workstation up: Console, token, PATH, automatic", "updates and the MCP server in your agent hosts"}},
    {"status", {"Console health, version and a count of hosts and apps"}},
    {"user add|list|email|rm", {"manage the account's users (add <user> <email>,", "email <user> <email>, rm <user>)"}},
    {"token new", {"mint a join token for a new host (-user <u> -daemon <d> [-ttl 1h])"}},
    {"daemons", {"list daemons"}},
    {"daemon rm", {"remove a host (daemon rm <user/daemon>)"}},
    {"apps", {"list every app with its address and public hostname"}},
    {"proxy-ports", {"list proxy ports, bound and pending"}},
    {"proxy-port add", {"bind a proxy port on a host to an app", "(-daemon <user/daemon> -listen <host:port> -target <app> [-proto udp])"}},
    {"proxy-port rm", {"remove a proxy port (-daemon <user/daemon> -listen <host:port>)"}},
    {"gateway add", {"publish an app on a gateway host's port", "(-daemon <gateway> -port <n> -target <user/daemon/app> [-proto udp])"}},
    {"gateway rm", {"remove a gateway publication (-daemon <gateway> -port <n> [-proto udp])"}},
    {"gateway list", {"list gateway publications with their live state"}},
    {"gateway web", {"show the web option of gateway hosts and their sites"}},
    {"gateway web on|off", {"switch a gateway host's web option (on|off <user/daemon>)"}},
    {"gateway proxy", {"show which hosts have the HTTP Reverse Proxy on"}},
    {"gateway proxy on|off", {"switch a host's HTTP Reverse Proxy (on|off <user/daemon>)"}},
    {"gateway default-site", {"show what unknown hostnames get; default-site set changes it", "(set -mode refuse|page|404|redirect|custom [-url URL] [-html FILE])"}},
    {"domain add", {"claim a custom domain and print the DNS records to publish"}},
    {"domain verify", {"check a domain's DNS and certificate (exit 0 serving, 1 not yet, 2 never)"}},
    {"domain bind", {"route a hostname under a domain to an app"}},
    {"domain unbind", {"remove a hostname's route"}},
    {"domain hosts", {"list the hostnames bound under a domain (alias: bindings)"}},
    {"domain front", {"choose how a domain is served: the global front or a node"}},
    {"domain bot-protection", {"switch a domain's bot protection on or off"}},
    {"domain records", {"print the DNS records a domain needs"}},
    {"domain rm", {"remove a domain and its hostnames"}},
    {"domain list", {"list custom domains and their state"}},
    {"uptime list", {"list uptime monitors and their status"}},
    {"uptime outages", {"show a monitor's recorded outages"}},
    {"uptime create", {"create an HTTP or TCP uptime monitor (-name -kind -target ...)"}},
    {"uptime update", {"change a monitor"}},
    {"uptime rm", {"remove a monitor"}},
    {"uptime pause", {"pause a monitor's probes"}},
    {"uptime resume", {"resume a paused monitor"}},
    {"signals list", {"list signals and their open episodes"}},
    {"signals show", {"show one signal with its recent reports"}},
    {"signals send", {"report a signal under a key"}},
    {"signals resolve", {"resolve a signal's open episode"}},
    {"signals update", {"retune a signal"}},
    {"signals rm", {"remove a signal"}},
    {"signals sources", {"list ingest sources"}},
    {"signals source add", {"create an ingest source and print its report URL"}},
    {"signals source rm", {"revoke an ingest source"}},
    {"files folders", {"list the folders your hosts declare and their sharing"}},
    {"files enable", {"share a declared folder (-mode ro|rw)"}},
    {"files disable", {"stop sharing a folder"}},
    {"containers", {"list the containers your hosts discovered"}},
    {"export add", {"publish a container or host port as an app, or add a reverse-proxy", "app (-daemon -name -port [-container C] [-proto] [-public] [-auth]; -upstream URL for a proxy)"}},
    {"export rm", {"remove an export (-daemon <user/daemon> -name <app>)"}},
    {"export list", {"list exports, applied and pending"}},
    {"viewer add|rm|list", {"grant or revoke who may open an app that asks visitors to sign in", "(add|rm <user/daemon/app> -user <u>)"}},
    {"share add|rm|list", {"share an app with another user (add|rm <user/daemon/app> -with <u>)"}},
    {"takedown add|rm|list", {"take a public hostname down, lift it, or list takedowns", "(add <host> -reason <text>)"}},
    {"reports", {"abuse reports about public hostnames"}},
    {"update status", {"fleet agent versions, rollout target and per-host state"}},
    {"update set", {"set the fleet's rollout target (a version, or - to clear it)"}},
    {"update on|off", {"switch automatic fleet updates on or off"}},
    {"update pin", {"pin a host to a version (pin <user/daemon> <version|->)"}},
    {"update auto", {"include or exclude a host from rollouts (auto <user/daemon> on|off)"}},
    {"update apply", {"update one host now (apply <user/daemon>)"}},
    {"audit", {"control-plane audit log (-n 100)"}},
    {"port-forward", {"reach a remote app through a local port: port-forward <user/daemon/app> <port>", "(-udp for UDP; or -listen host:port; -reconnect to ride out lost sessions; ctrl-c to stop)"}},
    {"usage", {"per-app transferred bytes"}},
    {"view", {"live topology in the terminal (-interval 1s, -once, -no-color)"}},
    {"mcp", {"serve the account to an AI agent as an MCP tool server on stdio", "(-read-only for the reading tools only)"}},
    {"login", {"store an API token (-token hvt_…, or pipe it on stdin)"}},
    {"logout", {"remove the stored token"}},
    {"config", {"show the resolved settings; config set console URL |", "config set auto-update on|off"}},
    {"self-update", {"replace this executable with the version the Console publishes"}},
    {"version", {"print the version"}},
};

const Entry kEnvironment[] = {
    {"HALVANE_CONSOLE", {"the Console API base URL; wins over the stored Console", "(default: the production Console; http://127.0.0.1:8080 for a dev build)"}},
    {"HALVANE_TOKEN", {"the API token (falls back to CONSOLE_TOKEN); wins over the stored token"}},
    {"HALVANE_CONFIG_DIR", {"where the token and settings live (default ~/.config/halvane)"}},
    {"HALVANE_CACHE_DIR", {"where the update-check stamp and log live (default ~/.cache/halvane)"}},
    {"HALVANE_NO_UPDATE_CHECK", {"set to anything to disable the daily update check"}},
};

void appendEntries(std::string& out, const Entry* begin, const Entry* end) {
  for (const Entry* e = begin; e != end; ++e) {
    std::string words = e->words;
    out += "  " + words + std::string(words.size() < 26 ? 26 - words.size() : 1, ' ');
    out += e->lines[0];
    out += '\n';
    for (int i = 1; i < 3 && e->lines[i]; ++i) {
      out += std::string(28, ' ');
      out += e->lines[i];
      out += '\n';
    }
  }
}

std::string build() {
  std::string out =
      "halvanectl: manage Halvane from the Console\n"
      "\n"
      "usage: halvanectl <command> [flags]\n"
      "\n"
      "commands:\n";
  appendEntries(out, std::begin(kCommands), std::end(kCommands));
  out += "\nenvironment:\n";
  appendEntries(out, std::begin(kEnvironment), std::end(kEnvironment));
  return out;
}

}  // namespace

const std::string& usageText() {
  static const std::string text = build();
  return text;
}

}  // namespace cli
