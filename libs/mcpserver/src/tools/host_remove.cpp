// host_remove: deletes a host with everything it published, behind the
// confirm interlock.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "names/names.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// Deletes a host only after working out and, if not confirmed, reporting everything that would go
// with it. hostRemove takes one snapshot of the topology, finds the host in it and derives the
// list of affected publications, both its own and those on other hosts that point at it. That list
// serves the refusal message and the final reply alike. The confirm gate stands between building
// the list and the single call that changes the Console.
struct hostRemoveIn {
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

struct hostRemoveOut : Outcome {
  std::string daemon;
  // Holds the lines computed from the topology before the deletion, not a report from the Console
  // about what it removed.
  std::vector<std::string> removed;
  static auto jsonFields() {
    using F = jsonio::Fields<hostRemoveOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("daemon", &hostRemoveOut::daemon),
                        F::req("removed", &hostRemoveOut::removed, "the publications that went away with the host")),
        outcomeFields<hostRemoveOut>());
  }
};

// Promises that confirm: false changes nothing, which holds as long as hostRemove keeps its gate
// ahead of RemoveDaemon.
constexpr const char* kHostRemoveText =
    "Removes a host from the account together with everything it published (exports, proxy ports, gateway "
    "publications); its certificate stops authenticating on its next reconnect. It does NOT uninstall anything on the "
    "machine: the agent there keeps retrying until it is removed locally ('sudo systemctl disable --now "
    "halvaned-<name>'). Irreversible: confirm must be true. Copy the exact daemon value from host_list. confirm: false "
    "is safe and returns the list of what would be deleted.";

// Returns one readable line for each app, proxy port and gateway port that depends on the host. A
// host that publishes nothing, and that no other host points at, gives an empty list.
std::vector<std::string> publicationsOf(const apiclient::Topology& topo, const Daemon& host) {
  std::vector<std::string> out;
  // The closing slash keeps similar names apart: for "alice/vm1" the prefix is "alice/vm1/", which
  // matches the target "alice/vm1/web" but not "alice/vm10/web".
  std::string prefix = host.Name + "/";
  for (const auto& a : host.Apps) {
    std::string line = "app " + host.Name + "/" + a.Name;
    if (!a.PublicHost.empty()) line += " (https://" + a.PublicHost + ")";
    out.push_back(line);
  }
  // The host's own ports are listed whatever their target is, since they go away with the host
  // that listens on them.
  for (const auto& p : host.ProxyPorts) out.push_back("proxy port " + p.Listen + " -> " + p.Target + " on this host");
  for (const auto& g : host.GatewayPorts) {
    out.push_back(fmt::format("gateway port {}/{} -> {} on this host", g.Port, g.protocol(), g.Target));
  }
  for (const auto& d : topo.Daemons) {
    // The host's own ports were added above; without this skip, one that targets an app on the
    // same host would be listed twice.
    if (d.Name == host.Name) continue;
    for (const auto& p : d.ProxyPorts) {
      if (strs::hasPrefix(p.Target, prefix))
        out.push_back("proxy port " + p.Listen + " on " + d.Name + " -> " + p.Target);
    }
    for (const auto& g : d.GatewayPorts) {
      if (strs::hasPrefix(g.Target, prefix)) {
        out.push_back(fmt::format("gateway port {}/{} on {} -> {}", g.Port, g.protocol(), d.Name, g.Target));
      }
    }
  }
  // The lines begin with their kind, so sorting groups apps, gateway ports and proxy ports, and
  // gives the same order however the topology was arranged.
  std::sort(out.begin(), out.end());
  return out;
}

// The step that tells the agent how to stop the agent on the machine. The
// name comes from the Console and lands in a shell line; a name the shell
// could read as more than a word gets no command at all.
std::string stopAgentStep(const std::string& daemon) {
  std::string name = shortName(daemon);
  // Only a name that passes this check is placed in the command line itself.
  if (names::isDaemonName(name)) {
    return fmt::format("Stop the agent on the machine itself: 'sudo systemctl disable --now halvaned-{}'.", name);
  }
  // The command offered here is fixed text with a wildcard. The name appears only in the sentence
  // around it, quoted.
  return fmt::format(
      "Stop the agent on the machine itself: its unit is named after {}, which is not safe to paste "
      "into a shell, so find it with 'systemctl list-units halvaned-*' and disable it there.",
      strs::quote(name));
}

hostRemoveOut hostRemove(const call& cl, const hostRemoveIn& in) {
  std::string name = requireHost(cl, in.daemon);
  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  // Points into topo.Daemons, so topo has to stay alive and unchanged for as long as host is used.
  const Daemon* host = nullptr;
  for (const auto& d : topo.Daemons) {
    if (d.Name == name) host = &d;
  }
  if (!host) {
    cl.fail(fmt::format("no host named {} in this account.", strs::quote(name)),
            "call host_list and copy an exact \"daemon\" value");
  }
  // Has to happen before the removal, as the list is derived from the host's entry and from the
  // ports that target it.
  std::vector<std::string> doomed = publicationsOf(topo, *host);
  // The separator matches the two-space indent in the message below, so each publication stands on
  // an indented line of its own.
  std::string list =
      doomed.empty() ? "(nothing else: this host publishes nothing right now)" : strs::join(doomed, "\n  ");
  // Nothing after this line looks at confirm again, so the gate itself must end the call when it
  // is false. Moving it below RemoveDaemon would turn a preview into a deletion.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was deleted. Removing {} would also delete:\n  {}",
                          strs::quote(name), list),
              fmt::format("if that is what you want, call host_remove again with daemon {} and confirm: true",
                          strs::quote(name)));
  cl.console([&] { apiclient::PublishingAPI(cl.api()).RemoveDaemon(cl.ctx, name); });
  hostRemoveOut out;
  out.daemon = name;
  out.removed = doomed;
  out.summary =
      fmt::format("Removed host {} and {} publication(s) from the account.", strs::quote(name), doomed.size());
  out.next_steps = {stopAgentStep(name), "Call host_list to confirm the host is gone."};
  return out;
}

}  // namespace

const toolSpec& hostRemoveTool() {
  // Idempotent in the sense that a repeat removes nothing more: once the host has left the
  // topology, the lookup fails before the removal is reached.
  static const toolSpec t = bindTool<hostRemoveIn, hostRemoveOut>({.name = "host_remove",
                                                                   .title = "Remove a machine from this account",
                                                                   .hints = hint::destructive | hint::idempotent,
                                                                   .scope = "hosts:manage",
                                                                   .text = kHostRemoveText},
                                                                  hostRemove);
  return t;
}

}  // namespace mcpserver
