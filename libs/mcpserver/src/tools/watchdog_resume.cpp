// watchdog_resume: alerting again, the deadline measured from now.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

constexpr const char* kText =
    "Resumes a paused watchdog: alerting starts again from now, the deadline measured from this moment rather than "
    "from the last ping before the pause. Resuming a running watchdog is a no-op.";

// Same path as a pause: resolve, act by id, then build the reply from the returned watchdog. Using
// the returned one matters because the deadline starts afresh with the resume, so the copy read
// before it would be out of date.
watchdogOut resume(const call& cl, const watchdogRefIn& in) {
  apiclient::Watchdog w = resolveWatchdog(cl, in.watchdog);
  w = cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).ResumeWatchdog(cl.ctx, w.ID); });
  watchdogOut out;
  out.watchdog = watchdogRow(cl, w);
  out.summary = fmt::format("Resumed watchdog {}. The next deadline is measured from now.", strs::quote(w.Name));
  // alerts_after is filled by watchdogRow, so the row has to be built before this text. It tells
  // the caller how long the job has to send its next ping.
  out.next_steps = {fmt::format("Make sure the job is running again: it must ping within {} or this watchdog goes down.",
                                out.watchdog.alerts_after),
                    "Call watchdog_list to confirm display_status is no longer \"paused\"."};
  return out;
}

}  // namespace

const toolSpec& watchdogResumeTool() {
  // Idempotent because resuming a running watchdog is described as a no-op.
  static const toolSpec t = bindTool<watchdogRefIn, watchdogOut>({.name = "watchdog_resume",
                                                                  .title = "Resume a paused watchdog",
                                                                  .hints = hint::idempotent,
                                                                  .scope = "watchdogs:manage",
                                                                  .text = kText},
                                                                 resume);
  return t;
}

}  // namespace mcpserver
