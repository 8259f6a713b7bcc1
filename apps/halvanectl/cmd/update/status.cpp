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

// Combines the fleet's rollout settings with the list of hosts and prints both, either as one JSON
// object or as a short header and a table. The handler makes both API calls first and then chooses
// the form. The JSON path copies each host into a narrower record, while the table path reads the
// hosts directly and derives a note for each.
std::string orNone(const std::string& s) { return s.empty() ? "(none)" : s; }

// First match wins: a reported error, a pin, then the rollout opt-out and
// installs that cannot replace themselves.
std::string updateNote(const apiclient::Daemon& d) {
  // A pinned host whose last update failed shows the error text, not "pinned".
  if (d.Update && !d.Update->Halvaned.Error.empty()) return d.Update->Halvaned.Error;
  if (!d.UpdatePin.empty()) return "pinned";
  if (!d.AutoUpdate) return "auto-update off for this host";
  // A host without an update record gets an empty note even when UpdateCapable is false. The
  // read-only remark thus needs both a record and a false UpdateCapable.
  if (!d.Update || d.UpdateCapable) return "";
  return "cannot self-update (read-only install)";
}

// A host's record cut to what concerns its updates.
struct hostUpdate {
  std::string Name, Version;
  bool UpdateCapable = false;
  std::string UpdateTarget, UpdatePin;
  bool AutoUpdate = false;
  std::optional<apiclient::UpdateStatus> Update;
  // The JSON keys are spelled out as strings, so renaming a member leaves the output alone, while
  // editing a string changes what scripts read.
  static auto jsonFields() {
    using F = jsonio::Fields<hostUpdate>;
    return std::make_tuple(F::req("name", &hostUpdate::Name), F::omit("version", &hostUpdate::Version),
                           F::omit("update_capable", &hostUpdate::UpdateCapable),
                           F::omit("update_target", &hostUpdate::UpdateTarget),
                           F::omit("update_pin", &hostUpdate::UpdatePin),
                           F::req("auto_update", &hostUpdate::AutoUpdate), F::omit("update", &hostUpdate::Update));
  }
};

struct updateStatusJSON {
  apiclient::Updates Fleet;
  std::vector<hostUpdate> Hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<updateStatusJSON>;
    return std::make_tuple(F::req("fleet", &updateStatusJSON::Fleet), F::req("hosts", &updateStatusJSON::Hosts));
  }
};

void asJSON(Env& env, apiclient::Updates u, const apiclient::Topology& t) {
  updateStatusJSON out{std::move(u), {}};
  for (const auto& d : t.Daemons) {
    // The initializer is positional and must follow the member order of hostUpdate. Several
    // neighbours share a type, such as UpdateTarget and UpdatePin, so swapping them would still
    // compile and put values under the wrong keys.
    out.Hosts.push_back({d.Name, d.Version, d.UpdateCapable, d.UpdateTarget, d.UpdatePin, d.AutoUpdate, d.Update});
  }
  writeJSONValue(env.out, out);
}

void run(Env& env, Options& o) {
  apiclient::Updates u = apiclient::FleetAPI(env.api()).Updates(env.ctx);
  // Both answers are fetched before anything is written, so an exception from the second call
  // leaves no half-printed report.
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  if (o.json) return asJSON(env, std::move(u), t);
  writeOut(env.out, fmt::format("env:          {}\n"
                                   "target:       {}\n"
                                   "auto-update:  {}\n"
                                   "published:    {}\n"
                                   "hosted:       {}\n\n",
                                   cellText(u.Env), cellText(orNone(u.UpdateTarget)), u.AutoUpdateEnabled ? "on" : "off",
                                   cellText(orNone(u.Published)), cellText(strs::join(u.Hosted, " "))));
  Table tab(env.out, "HOST\tHALVANED\tTARGET\tSTATE\tNOTE");
  for (const auto& d : t.Daemons) {
    // Gaps get a placeholder: an unpinned host with auto-update on but no version, target or
    // update record reads "unknown", "(none)", "-" and an empty note.
    tab.row({d.Name, d.Version.empty() ? "unknown" : d.Version, orNone(d.UpdateTarget),
             d.Update ? d.Update->Halvaned.State : "-", updateNote(d)});
  }
  tab.flush();
}

}  // namespace

const Command& cmdUpdateStatus() {
  static const Command c =
      command<Options>({.words = {"update", "status"},
                        .args = Args::Raw,
                        .json = "print the rollout and every host's update state as one machine-readable object",
                        .rows = {{"update status", {"fleet agent versions, rollout target and per-host state"}}}},
                       run);
  return c;
}

}  // namespace cli
