// uptime_delete: a monitor and its probe history, behind confirm.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

// The monitor reference is resolved on the server side, and confirm decides between a preview and
// the real deletion.
struct uptimeDeleteIn {
  std::string monitor;
  // Starts as false, so a value that was never filled in leads to the preview and not to a
  // deletion.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeDeleteIn>;
    return std::make_tuple(F::req("monitor", &uptimeDeleteIn::monitor, kMonitorArg),
                           F::req("confirm", &uptimeDeleteIn::confirm,
                                  "must be true; false returns what would be deleted without deleting it"));
  }
};

constexpr const char* kText =
    "Permanently deletes an uptime monitor and its probe history. To stop probing for a while, prefer uptime_pause, "
    "which keeps both. Irreversible: confirm must be true.";

// Order matters here: resolve the monitor, pass the confirm gate, then delete. An unknown monitor
// is therefore dealt with before confirm is even looked at.
simpleOut remove(const call& cl, const uptimeDeleteIn& in) {
  // Resolving ahead of the gate lets the preview name the real monitor and its id, so the caller
  // can check the target before confirming.
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  // Built once and used in the preview, in removed and in the summary, so the wording before and
  // after the deletion is the same. It is made while m is at hand, with no second lookup after the
  // monitor is gone.
  std::string what = fmt::format("uptime monitor {} (id {})", strs::quote(m.Name), m.ID);
  // Nothing below tests confirm again, so the deletion relies on confirmGate leaving the function
  // when confirm is false. Any new step that changes data belongs after this call.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was deleted. This would delete {} and its probe history.", what),
              fmt::format("to stop probing without losing history, call uptime_pause with monitor {} instead. To really "
                          "delete it, call again with confirm: true",
                          strs::quote(m.Name)));
  // Deletes by the resolved numeric id, not by the text the caller typed, so it hits the same
  // monitor that the preview described.
  cl.console([&] { apiclient::UptimeAPI(cl.api()).DeleteUptimeMonitor(cl.ctx, m.ID); });
  simpleOut out;
  out.removed = what;
  out.summary = "Deleted " + what + ".";
  out.next_steps = {"Call uptime_list to confirm it is gone."};
  return out;
}

}  // namespace

const toolSpec& uptimeDeleteTool() {
  // The hints are flags joined with |. Here they mark the tool as destructive and as idempotent,
  // which clients can use to decide how to present or repeat a call.
  static const toolSpec t = bindTool<uptimeDeleteIn, simpleOut>({.name = "uptime_delete",
                                                                 .title = "Delete an uptime monitor",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = "uptime:manage",
                                                                 .text = kText},
                                                                remove);
  return t;
}

}  // namespace mcpserver
