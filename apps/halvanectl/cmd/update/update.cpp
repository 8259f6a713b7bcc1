// update set | on | off | pin | auto | apply: the fleet's agent rollout. One
// fleet target and switch, and per host a pin, a rollout opt-out and an
// immediate apply.
#include <fmt/core.h>

#include "apiclient/fleet.h"
#include "cli/command.h"
#include "cli/output.h"

namespace cli {

namespace {

// Changes the fleet's rollout or one host's part in it. Each handler checks its words, fills only
// the request fields it means to change, makes one API call and prints a confirmation once that
// call has returned. The fleet-wide handlers share one request type and the per-host ones another,
// so the fields left alone are what tells one operation from the next.
void set(Env& env, Options& o) {
  // The next line reads args[0] unchecked, so this depends on usageError not returning.
  if (o.args.empty()) usageError(env);
  const std::string& v = o.args[0];
  apiclient::UpdateTargetRequest req;
  // A lone "-" is sent as an empty version, which clears the target; any other text goes out as
  // typed, with no check of its form here.
  req.Version = v == "-" ? "" : v;
  apiclient::FleetAPI(env.api()).SetUpdateTarget(env.ctx, req);
  writeOut(env.out, v == "-" ? "rollout stopped (no update target)\n" : fmt::format("update target: {}\n", v));
}

void toggle(Env& env, Options&) {
  // One handler serves both on and off, so it learns which was typed from the last command word.
  // Anything but "on" would be sent as off, which holds only while the descriptor lists just these
  // two words.
  const std::string& word = env.words.back();
  apiclient::UpdateTargetRequest req;
  req.AutoUpdateEnabled = word == "on";
  apiclient::FleetAPI(env.api()).SetUpdateTarget(env.ctx, req);
  writeOut(env.out, fmt::format("auto-update {}\n", word));
}

void pin(Env& env, Options& o) {
  if (o.args.size() < 2) usageError(env);
  const std::string &host = o.args[0], &v = o.args[1];
  apiclient::DaemonUpdateRequest req;
  req.Daemon = host;
  // As with the fleet target, "-" turns into an empty string, here to remove the pin. The message
  // below tests the typed word again, because the request no longer shows it.
  req.Pin = v == "-" ? "" : v;
  apiclient::FleetAPI(env.api()).DaemonUpdate(env.ctx, req);
  writeOut(env.out, v == "-" ? fmt::format("{} follows the fleet target\n", host) : fmt::format("{} pinned to {}\n", host, v));
}

void autoUpdate(Env& env, Options& o) {
  // The size test comes first and guards args[1]. Only the exact words pass: "On" gets the usage
  // text instead of being taken for off by the comparison below.
  if (o.args.size() < 2 || (o.args[1] != "on" && o.args[1] != "off")) usageError(env);
  apiclient::DaemonUpdateRequest req;
  req.Daemon = o.args[0];
  req.AutoUpdate = o.args[1] == "on";
  apiclient::FleetAPI(env.api()).DaemonUpdate(env.ctx, req);
  writeOut(env.out, fmt::format("{} auto-update {}\n", o.args[0], o.args[1]));
}

void apply(Env& env, Options& o) {
  if (o.args.empty()) usageError(env);
  apiclient::DaemonUpdateRequest req;
  req.Daemon = o.args[0];
  // No version is sent, only the host and this flag.
  req.Apply = true;
  apiclient::FleetAPI(env.api()).DaemonUpdate(env.ctx, req);
  // The handler does not wait for the host or check its state, so the wording says the update is
  // under way, not done.
  writeOut(env.out, fmt::format("applying to {}\n", o.args[0]));
}

}  // namespace

const Command& cmdUpdateSet() {
  static const Command c = command<Options>(
      {.words = {"update", "set"},
       .args = Args::Raw,
       .usage = "usage: halvanectl update set <version|->  (\"-\" stops the rollout)",
       .rows = {{"update set", {"set the fleet's rollout target (a version, or - to clear it)"}}}},
      set);
  return c;
}

const Command& cmdUpdateSwitch() {
  // The alias makes "update off" reach the same descriptor as "update on". A further alias would
  // also need a case in toggle.
  static const Command c = command<Options>({.words = {"update", "on"},
                                             .aliases = {"off"},
                                             .args = Args::Raw,
                                             .rows = {{"update on|off", {"switch automatic fleet updates on or off"}}}},
                                            toggle);
  return c;
}

const Command& cmdUpdatePin() {
  static const Command c = command<Options>(
      {.words = {"update", "pin"},
       .args = Args::Raw,
       .usage = "usage: halvanectl update pin <user/daemon> <version|->",
       .rows = {{"update pin", {"pin a host to a version (pin <user/daemon> <version|->)"}}},
       .complete = {{"1", "hosts"}}},
      pin);
  return c;
}

const Command& cmdUpdateAuto() {
  // The completion entries go by argument position: hosts for the first, and for the second the
  // two words that autoUpdate accepts.
  static const Command c = command<Options>(
      {.words = {"update", "auto"},
       .args = Args::Raw,
       .usage = "usage: halvanectl update auto <user/daemon> on|off",
       .rows = {{"update auto", {"include or exclude a host from rollouts (auto <user/daemon> on|off)"}}},
       .complete = {{"1", "hosts"}, {"2", "on|off"}}},
      autoUpdate);
  return c;
}

const Command& cmdUpdateApply() {
  // No flags yet, but a flag set all the same: -h is a help request and any
  // other flag an error instead of being silently ignored.
  static const Command c = command<Options>({.words = {"update", "apply"},
                                             .args = Args::Leading,
                                             .usage = "usage: halvanectl update apply <user/daemon>",
                                             .rows = {{"update apply", {"update one host now (apply <user/daemon>)"}}},
                                             .complete = {{"1", "hosts"}}},
                                            apply);
  return c;
}

}  // namespace cli
