// __complete <kind>: the names a completion script offers for an argument,
// one a line, read from the Console. It runs while the user waits at the
// prompt, so it gives up after about a second and never prints an error:
// no answer means nothing to offer.
#include "cli/complete.h"

#include <chrono>
#include <string>
#include <vector>

#include "apiclient/client.h"
#include "apiclient/domains.h"
#include "apiclient/inventory.h"
#include "apiclient/signals.h"
#include "apiclient/uptime.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/run.h"

namespace cli {

namespace {

using Names = std::vector<std::string>;

Names hosts(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  for (const auto& d : apiclient::InventoryAPI(api).Topology(c).Daemons) out.push_back(d.Name);
  return out;
}

Names apps(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  apiclient::InventoryAPI(api).TopologyApps(
      c, [&out](const std::string& daemon, const apiclient::App& a) { out.push_back(daemon + "/" + a.Name); });
  return out;
}

// A wildcard domain in its leading-dot form, which means the same and
// needs no quoting in any shell.
Names domains(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  for (const auto& d : apiclient::DomainsAPI(api).Domains(c)) {
    out.push_back(d.Domain.starts_with("*.") ? d.Domain.substr(1) : d.Domain);
  }
  return out;
}

Names hostnames(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  for (const auto& b : apiclient::DomainsAPI(api).DomainBindings(c, "", "")) out.push_back(b.Host);
  return out;
}

// The uptime commands take a monitor by name or id; the name is the one a
// person recognises.
Names monitors(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  for (const auto& m : apiclient::UptimeAPI(api).UptimeMonitors(c)) out.push_back(m.Name);
  return out;
}

// The signal commands take a key or an id; the key is what a person files
// and remembers. One page, most recently active first: enough for a prompt.
Names signals(const ctx::Context& c, const apiclient::Client& api) {
  Names out;
  apiclient::SignalFilter f;
  f.State = "all";  // show and rm take resolved signals too
  for (const auto& s : apiclient::SignalsAPI(api).Signals(c, f).Signals) out.push_back(s.Key);
  return out;
}

// One entry per kind of name; a family adds its own line.
const Completer kCompleters[] = {
    {"hosts", hosts},
    {"apps", apps},
    {"domains", domains},
    {"hostnames", hostnames},
    {"monitors", monitors},
    {"signals", signals},
};

constexpr auto kDeadline = std::chrono::seconds(1);

void run(Env& env, Options& o) {
  if (o.args.size() != 1) return;
  const Completer* found = findCompleter(o.args[0]);
  if (!found) return;
  try {
    ctx::Context c = ctx::withTimeout(env.ctx, kDeadline);
    auto client = newClient(env.getenv, kDeadline);
    std::string text;
    for (const std::string& name : found->list(c, *client)) text += name + "\n";
    writeOut(env.out, text);
  } catch (...) {
    // Whatever went wrong, the prompt stays clean.
  }
}

}  // namespace

const Completer* findCompleter(std::string_view kind) {
  for (const Completer& c : kCompleters) {
    if (kind == c.kind) return &c;
  }
  return nullptr;
}

const Command& cmdComplete() {
  static const Command c =
      command<Options>({.words = {"__complete"}, .local = true, .args = Args::Raw, .hidden = true}, run);
  return c;
}

}  // namespace cli
