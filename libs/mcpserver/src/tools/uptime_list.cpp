// uptime_list: every monitor with its state and 24-hour uptime.
#include <fmt/core.h>

#include <map>

#include "apiclient/inventory.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

struct uptimeListIn {
  static auto jsonFields() { return std::make_tuple(); }
};

struct uptimeListOut : Outcome {
  std::vector<uptimeMonitorView> monitors;
  static auto jsonFields() {
    return std::tuple_cat(std::make_tuple(jsonio::Fields<uptimeListOut>::req("monitors", &uptimeListOut::monitors)),
                          outcomeFields<uptimeListOut>());
  }
};

constexpr const char* kText =
    " Lists every monitor with its kind, origin, target, current state, whether it is paused, its next run and its "
    "24-hour uptime percentage. state is \"up\" (the last probe succeeded), \"down\" (the last probe failed an "
    "assertion or could not connect), \"unknown\" (no probe has completed yet, the target was not reachable to probe, "
    "or the monitor is daemon-origin) or \"offline\" (the probing daemon is offline); for a daemon-origin monitor the "
    "uptime percentage, not the row state, is the authoritative history. Pass a row's status_args as it is to "
    "uptime_status. Rows carry group, the only way to see the account's group names: group by it when reporting on "
    "more than a handful of monitors, and reuse an existing name rather than inventing a near-duplicate.";

uptimeListOut list(const call& cl, const uptimeListIn&) {
  auto monitors = cl.console([&] { return apiclient::UptimeAPI(cl.api()).UptimeMonitors(cl.ctx); });
  // Percentages are a bonus: a Console that cannot answer still lists.
  std::map<std::string, double> pct;
  apiclient::Uptime up;
  if (!errs::capture([&] { up = apiclient::InventoryAPI(cl.api()).Uptime(cl.ctx, "day"); })) {
    for (const auto& s : up.Services) {
      if (s.UptimePct) pct[s.Target] = *s.UptimePct;
    }
  }
  uptimeListOut out;
  int64_t down = 0, paused = 0;
  for (const auto& m : monitors) {
    uptimeMonitorView v = uptimeRow(m, cl.now);
    if (auto it = pct.find(m.Key); it != pct.end()) v.uptime_pct = it->second;
    if (m.Paused) {
      ++paused;
    } else if (m.LastState == "down") {
      ++down;
    }
    out.monitors.push_back(std::move(v));
  }
  if (monitors.empty()) {
    out.summary = "This account has no uptime monitors.";
    out.next_steps = {"Call uptime_create with a name, target and kind (http or tcp) to start probing an endpoint."};
  } else {
    out.summary = fmt::format("{} uptime monitor(s): {} down, {} paused.", monitors.size(), down, paused);
    out.next_steps = {"To diagnose one, pass its status_args object verbatim to uptime_status."};
  }
  return out;
}

}  // namespace

const toolSpec& uptimeListTool() {
  static const std::string text = std::string(kUptimeAbout) + kText;
  static const toolSpec t = bindTool<uptimeListIn, uptimeListOut>({.name = "uptime_list",
                                                                   .title = "List uptime monitors",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or uptime:manage",
                                                                   .text = text.c_str()},
                                                                  list);
  return t;
}

}  // namespace mcpserver
