// uptime_resume: probing and alerting start again from now.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

constexpr const char* kText =
    "Resumes a paused uptime monitor: probing and alerting start again from now, and the next probe is one interval "
    "from this moment. Use it after the maintenance window; call uptime_list first if unsure which monitors are "
    "paused. Idempotent: resuming a running monitor changes nothing.";

// The counterpart of pause with the same shape: resolve, change by id, then describe the returned
// monitor. It does not look at m.Paused first, so a running monitor goes through the same request.
uptimeOut resume(const call& cl, const uptimeRefIn& in) {
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  // The reply replaces the resolved copy; using the earlier one below would show the row as it was
  // before resuming.
  m = cl.console([&] { return apiclient::UptimeAPI(cl.api()).ResumeUptimeMonitor(cl.ctx, m.ID); });
  uptimeOut out;
  out.monitor = uptimeRow(m, cl.now);
  out.summary = fmt::format("Resumed monitor {}. It probes again every {} starting now.", strs::quote(m.Name),
                            humanDuration(m.Interval));
  // Suggests waiting for one interval because the next probe comes one interval after resuming; a
  // status call made at once would still show the old result.
  out.next_steps = {
      fmt::format("Call uptime_status with monitor {} after one interval to confirm it is probing.", strs::quote(m.Name))};
  return out;
}

}  // namespace

const toolSpec& uptimeResumeTool() {
  // Shares its input and output types with the pause tool, so both accept the same monitor
  // reference and answer with the same row.
  static const toolSpec t = bindTool<uptimeRefIn, uptimeOut>({.name = "uptime_resume",
                                                              .title = "Resume an uptime monitor",
                                                              .hints = hint::idempotent,
                                                              .scope = "uptime:manage",
                                                              .text = kText},
                                                             resume);
  return t;
}

}  // namespace mcpserver
