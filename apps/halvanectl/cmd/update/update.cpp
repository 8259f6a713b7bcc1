// update: the fleet's agent rollout. One fleet target and switch, and per
// host a pin, a rollout opt-out and an immediate apply.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "strs/strs.h"

namespace cli {

namespace {

void updateSet(Invocation& inv) {
  if (inv.args.empty()) errs::raise("usage: halvanectl update set <version|->  (\"-\" stops the rollout)");
  const std::string& v = inv.args[0];
  apiclient::UpdateTargetRequest req;
  req.Version = v == "-" ? "" : v;
  inv.api().SetUpdateTarget(inv.ctx, req);
  writeOut(inv.io.out, v == "-" ? "rollout stopped (no update target)\n" : fmt::format("update target: {}\n", v));
}

void updateSwitch(Invocation& inv) {
  const std::string& word = inv.words.back();
  apiclient::UpdateTargetRequest req;
  req.AutoUpdateEnabled = word == "on";
  inv.api().SetUpdateTarget(inv.ctx, req);
  writeOut(inv.io.out, fmt::format("auto-update {}\n", word));
}

void updatePin(Invocation& inv) {
  if (inv.args.size() < 2) errs::raise("usage: halvanectl update pin <user/daemon> <version|->");
  const std::string &host = inv.args[0], &v = inv.args[1];
  apiclient::DaemonUpdateRequest req;
  req.Daemon = host;
  req.Pin = v == "-" ? "" : v;
  inv.api().DaemonUpdate(inv.ctx, req);
  writeOut(inv.io.out, v == "-" ? fmt::format("{} follows the fleet target\n", host)
                                : fmt::format("{} pinned to {}\n", host, v));
}

void updateAuto(Invocation& inv) {
  if (inv.args.size() < 2 || (inv.args[1] != "on" && inv.args[1] != "off")) {
    errs::raise("usage: halvanectl update auto <user/daemon> on|off");
  }
  apiclient::DaemonUpdateRequest req;
  req.Daemon = inv.args[0];
  req.AutoUpdate = inv.args[1] == "on";
  inv.api().DaemonUpdate(inv.ctx, req);
  writeOut(inv.io.out, fmt::format("{} auto-update {}\n", inv.args[0], inv.args[1]));
}

void updateApply(Invocation& inv) {
  if (inv.args.empty()) errs::raise("usage: halvanectl update apply <user/daemon>");
  // No flags yet: the set still turns -h into a help request and anything
  // else into a flag error instead of silently ignoring it.
  flags::FlagSet fs("update apply", flags::Style::Plain, &inv.io.err);
  fs.parse(std::vector<std::string>(inv.args.begin() + 1, inv.args.end()));
  apiclient::DaemonUpdateRequest req;
  req.Daemon = inv.args[0];
  req.Apply = true;
  inv.api().DaemonUpdate(inv.ctx, req);
  writeOut(inv.io.out, fmt::format("applying to {}\n", inv.args[0]));
}

struct UpdateSub {
  const char* word;
  void (*handler)(Invocation&);
};

const UpdateSub kUpdateSubs[] = {
    {"status", cmdUpdateStatus}, {"set", updateSet}, {"on", updateSwitch},   {"off", updateSwitch},
    {"pin", updatePin},          {"auto", updateAuto}, {"apply", updateApply},
};

}  // namespace

void cmdUpdate(Invocation& inv) {
  if (inv.args.empty()) errs::raise("update needs a subcommand: status | set | on | off | pin | auto | apply");
  const std::string word = inv.args[0];
  for (const UpdateSub& s : kUpdateSubs) {
    if (word == s.word) {
      inv.words.push_back(word);
      inv.args.erase(inv.args.begin());
      return s.handler(inv);
    }
  }
  errs::raisef("unknown update subcommand {}", strs::quote(word));
}

}  // namespace cli
