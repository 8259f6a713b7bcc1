// watchdog_list: every watchdog with its state, deadlines and ping URL.
#include <fmt/core.h>

#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

struct watchdogListIn {
  static auto jsonFields() { return std::make_tuple(); }
};

struct watchdogListOut : Outcome {
  std::vector<watchdogView> watchdogs;
  static auto jsonFields() {
    return std::tuple_cat(
        std::make_tuple(jsonio::Fields<watchdogListOut>::req("watchdogs", &watchdogListOut::watchdogs)),
        outcomeFields<watchdogListOut>());
  }
};

constexpr const char* kText =
    "Lists every watchdog with its state, deadlines, last ping and ping URL. display_status is \"new\" (created but "
    "never pinged: not wired up yet), \"up\" (pinged within period + grace), \"started\" (a run signalled start and "
    "has not reported success or failure yet), \"late\" (overdue but still inside grace; no alert yet), \"down\" (the "
    "deadline passed with no ping, or the job pinged /fail; alerting) or \"paused\" (alerting suppressed, history "
    "kept). Pass a row's troubleshoot_args to watchdog_troubleshoot. Rows carry group (absent when ungrouped): group "
    "by it when reporting on more than a handful, and reuse an existing group name when creating a related watchdog.";

watchdogListOut list(const call& cl, const watchdogListIn&) {
  auto all = cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).Watchdogs(cl.ctx); });
  watchdogListOut out;
  int64_t down = 0, never = 0;
  for (const auto& w : all) {
    if (w.DisplayStatus == "down") {
      ++down;
    } else if (w.LastPing == 0) {
      ++never;
    }
    out.watchdogs.push_back(watchdogRow(cl, w));
  }
  if (all.empty()) {
    out.summary = "This account has no watchdogs.";
    out.next_steps = {
        "Call watchdog_create with a name and a period (in seconds) to start monitoring a scheduled job."};
    return out;
  }
  out.summary = fmt::format("{} watchdog(s): {} down, {} never pinged.", all.size(), down, never);
  out.next_steps = {"To diagnose one, pass its troubleshoot_args object verbatim to watchdog_troubleshoot."};
  if (never > 0) {
    out.next_steps.push_back(
        "A watchdog that has never been pinged is not wired up yet: run its ping URL once from the machine that runs "
        "the job.");
  }
  return out;
}

}  // namespace

const toolSpec& watchdogListTool() {
  static const toolSpec t = bindTool<watchdogListIn, watchdogListOut>({.name = "watchdog_list",
                                                                       .title = "List watchdogs",
                                                                       .hints = hint::readOnly,
                                                                       .scope = "read or watchdogs:manage",
                                                                       .text = kText},
                                                                      list);
  return t;
}

}  // namespace mcpserver
