// uptime_pause: stop probing and alerting, keeping history and settings.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

// Used as the entire description, without the shared introduction, so the literal can be handed to
// the spec directly and needs no static string.
constexpr const char* kText =
    "Pauses an uptime monitor: it stops probing and stops alerting, but keeps its history and configuration. Use it "
    "for planned maintenance on the target. Idempotent: pausing a paused monitor changes nothing.";

// Resolves the reference to a monitor, pauses it by id and reports the state the Console sends
// back. A monitor that is already paused takes the same path; there is no local check of m.Paused.
uptimeOut pause(const call& cl, const uptimeRefIn& in) {
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  // Overwrites m with the reply, so the row shows the monitor after the change. The lambda reads
  // the old m.ID before the assignment takes place, so reusing the variable is fine.
  m = cl.console([&] { return apiclient::UptimeAPI(cl.api()).PauseUptimeMonitor(cl.ctx, m.ID); });
  uptimeOut out;
  out.monitor = uptimeRow(m, cl.now);
  out.summary = fmt::format("Paused monitor {}. It will not probe or alert until it is resumed.", strs::quote(m.Name));
  out.next_steps = {
      fmt::format("When the maintenance window is over, call uptime_resume with monitor {}.", strs::quote(m.Name))};
  // Given on each successful pause, since silence from a paused monitor could easily be taken for
  // good health.
  out.warnings = {"a paused monitor probes nothing: if the target goes down while it is paused, you will not be told."};
  return out;
}

}  // namespace

const toolSpec& uptimePauseTool() {
  // Marked idempotent but not destructive: repeating the call is harmless and history is kept.
  static const toolSpec t = bindTool<uptimeRefIn, uptimeOut>({.name = "uptime_pause",
                                                              .title = "Pause an uptime monitor",
                                                              .hints = hint::idempotent,
                                                              .scope = "uptime:manage",
                                                              .text = kText},
                                                             pause);
  return t;
}

}  // namespace mcpserver
