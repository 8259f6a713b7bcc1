// The five prompts: what each offers, the tools it drives, its arguments and
// the message it renders.
#include "mcpserver/outcome.h"
#include "mcpserver/prompts.h"

namespace mcpserver {

// Builds the whole prompt table once and hands out the same vector on each call. Text inside
// double braces in a body line names one of that prompt's args, and each argument listed here is
// used in its own body, so renaming an argument means changing both places. For publish_app, the
// arguments app=web, host=alice/vm1 and proto=http belong in the slots {{app}}, {{host}} and
// {{proto}}. The tool names and scopes are plain strings that the compiler doesn't check against
// the registry, so a renamed tool has to be followed up here by hand.
const std::vector<promptDef>& promptDefs() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together. Body elements are separated by commas, while adjacent
  // literals without one join into a single element. Dropping a comma therefore merges two lines
  // silently, and an empty string is an element of its own that stands for a blank line.
  // Designated initializers must keep the order in which promptDef declares its fields. The third
  // value of an argument is a shared word list such as serviceKinds, or empty braces when the
  // argument takes free text. The two prompts described as read-only list just the read scope.
  static const std::vector<promptDef> defs = {
      {.name = "onboard_host",
       .title = "Add a host",
       .desc = "Enrolls a new machine and verifies it comes online.",
       .feature = "hosts",
       .scopes = {"read", "hosts:manage"},
       .tools = {"host_enroll", "host_list"},
       .args = {{"host", "Name for the new host, for example vm1.", {}, "<host-name>"},
                {"flavor", "Install flavor for the target machine.", enrollFlavors,
                 "systemd, or systemd-gateway for a host that publishes ports"}},
       .body = {"Using the Halvane MCP tools, add a new host to my mesh: {{host}}.",
                "",
                "1. Confirm the host name with me, and ask how you can reach the target machine (SSH, an existing "
                "session, or I will run the commands myself).",
                "2. Enroll the host with install flavor {{flavor}}; the enroll tool returns the exact install command.",
                "3. Run the install command on the target machine, or hand it to me to run.",
                "4. Confirm the host shows up online before you call it done.",
                "",
                "Show me every command before running it."}},
      {.name = "review_fleet",
       .title = "Review my hosts",
       .desc = "Status, versions, and what each host serves - read-only.",
       .feature = "hosts",
       .scopes = {"read"},
       .tools = {"host_list", "service_list"},
       .args = {{"kind", "Which services to include in the review.", serviceKinds, "all"}},
       .body = {"Using the Halvane MCP tools, review the hosts in my mesh.",
                "",
                "List every host with its status, daemon version, and what it serves (service kind: {{kind}}). Flag "
                "anything offline, outdated, or unhealthy and suggest what to do about it. This is a read-only "
                "review: change nothing without asking me first."}},
      {.name = "publish_app",
       .title = "Publish an app at a public URL",
       .desc = "Exports a service from a host and hands back the public address.",
       .feature = "services",
       .scopes = {"read", "services:manage"},
       .tools = {"service_list", "service_export_add", "service_status"},
       .args = {{"app", "Name for the published app, for example web.", {}, "<app-name>"},
                {"host", "Host that runs the service, as username/daemon.", {}, "<host-name>"},
                {"proto", "Protocol the service speaks.", appProtos, "http"}},
       .body = {"Using the Halvane MCP tools, publish {{app}} from host {{host}} at a public address.",
                "",
                "1. List what that host currently offers and confirm with me which local port or container is the "
                "right one.",
                "2. Export it as an app with proto {{proto}} and public access on. With proto http that yields an "
                "HTTPS hostname automatically; with tcp or udp it yields a raw public port instead.",
                "3. Report the exact address back to me and check that it answers.",
                "",
                "Publish nothing I did not name, and show me the address before you call it done."}},
      {.name = "remove_host",
       .title = "Remove a host",
       .desc = "Shows what the host serves first and revokes only after you confirm.",
       .feature = "hosts",
       .scopes = {"read", "hosts:manage"},
       .tools = {"host_list", "service_list", "host_remove"},
       .args = {{"host", "Host to revoke, as username/daemon.", {}, "<host-name>"}},
       .body = {"Using the Halvane MCP tools, remove the host \"{{host}}\" from my mesh.",
                "",
                "Before revoking anything, show me what that host currently serves (services, public URLs, shared "
                "ports) and what will stop working. Revoke only after I explicitly confirm. Revocation cannot be "
                "undone; re-adding the machine needs a fresh enrollment."}},
      {.name = "troubleshoot_watchdog",
       .title = "Troubleshoot a watchdog",
       .desc = "Why a monitor went down, from its own history - read-only.",
       .feature = "watchdogs",
       .scopes = {"read"},
       .tools = {"watchdog_list", "watchdog_troubleshoot"},
       .args = {{"watchdog", "Watchdog name, for example nightly-backup.", {}, "<watchdog-name>"},
                {"range", "How far back to read the history.", historyRanges, "day"}},
       .body = {"Using the Halvane MCP tools, troubleshoot the watchdog {{watchdog}}.",
                "",
                "1. Find it and report its current state, its period and grace, and when it last pinged.",
                "2. Review its transitions and uptime over the last {{range}} and say what pattern they show.",
                "3. Name the most likely cause (the job is not running, the job runs but does not ping, the ping URL "
                "changed, or a slow run overruns the grace) and say what would confirm it.",
                "",
                "This is a read-only investigation: propose the fix, change nothing without asking me first."}},
  };
  // This returns a reference to the static, not a copy, so callers may keep pointers to entries
  // until the program's statics are destroyed. The vector is const, so once built it can be read
  // from several threads without a lock.
  return defs;
}

}  // namespace mcpserver
