// watchdog_pause: suspend alerting, keeping history and the ping URL.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

constexpr const char* kText =
    "Pauses a watchdog: alerting is suspended without deleting anything (history kept, the ping URL keeps working). "
    "Right for planned maintenance or a job turned off for a while; deleting instead loses the history and breaks the "
    "URL the job still holds. Pausing a paused watchdog is a no-op.";

// Resolves the caller's reference, pauses by id, and replaces w with the watchdog the Console
// returns, so the row shows the state after the pause and not the one read before it.
watchdogOut pause(const call& cl, const watchdogRefIn& in) {
  apiclient::Watchdog w = resolveWatchdog(cl, in.watchdog);
  // w.ID is read inside the lambda before the assignment overwrites w.
  w = cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).PauseWatchdog(cl.ctx, w.ID); });
  watchdogOut out;
  out.watchdog = watchdogRow(cl, w);
  out.summary = fmt::format(
      "Paused watchdog {}. It will not alert until it is resumed; its history and ping URL are unchanged.",
      strs::quote(w.Name));
  out.next_steps = {
      fmt::format("When the maintenance window is over, call watchdog_resume with watchdog {}.", strs::quote(w.Name))};
  // Set on every successful call, including one on a watchdog that was already paused, because the
  // silence is the same.
  out.warnings = {"a paused watchdog reports nothing: if the job silently stops while it is paused, you will not be told."};
  return out;
}

}  // namespace

const toolSpec& watchdogPauseTool() {
  // The idempotent hint goes with the promise in kText that pausing a paused watchdog is a no-op;
  // the two have to stay in agreement.
  static const toolSpec t = bindTool<watchdogRefIn, watchdogOut>({.name = "watchdog_pause",
                                                                  .title = "Pause a watchdog's alerts",
                                                                  .hints = hint::idempotent,
                                                                  .scope = "watchdogs:manage",
                                                                  .text = kText},
                                                                 pause);
  return t;
}

}  // namespace mcpserver
