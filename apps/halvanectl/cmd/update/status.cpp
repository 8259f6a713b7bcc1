// update status: the fleet's rollout state and where every host stands.
#include <fmt/core.h>

#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "strs/strs.h"

namespace cli {

namespace {

std::string orNone(const std::string& s) { return s.empty() ? "(none)" : s; }

// First match wins: a reported error, a pin, then the rollout opt-out and
// installs that cannot replace themselves.
std::string updateNote(const apiclient::Daemon& d) {
  if (d.Update && !d.Update->Halvaned.Error.empty()) return d.Update->Halvaned.Error;
  if (!d.UpdatePin.empty()) return "pinned";
  if (!d.AutoUpdate) return "auto-update off for this host";
  if (!d.Update || d.UpdateCapable) return "";
  return "cannot self-update (read-only install)";
}

void run(Env& env, Options&) {
  apiclient::Updates u = apiclient::FleetAPI(env.api()).Updates(env.ctx);
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  writeOut(env.out, fmt::format("env:          {}\n"
                                   "target:       {}\n"
                                   "auto-update:  {}\n"
                                   "published:    {}\n"
                                   "hosted:       {}\n\n",
                                   cellText(u.Env), cellText(orNone(u.UpdateTarget)), u.AutoUpdateEnabled ? "on" : "off",
                                   cellText(orNone(u.Published)), cellText(strs::join(u.Hosted, " "))));
  Table tab(env.out, "HOST\tHALVANED\tTARGET\tSTATE\tNOTE");
  for (const auto& d : t.Daemons) {
    tab.row({d.Name, d.Version.empty() ? "unknown" : d.Version, orNone(d.UpdateTarget),
             d.Update ? d.Update->Halvaned.State : "-", updateNote(d)});
  }
  tab.flush();
}

}  // namespace

const Command& cmdUpdateStatus() {
  static const Command c = command<Options>(
      {.words = {"update", "status"},
       .args = Args::Raw,
       .rows = {{"update status", {"fleet agent versions, rollout target and per-host state"}}}},
      run);
  return c;
}

}  // namespace cli
