// watchdog_delete: a watchdog, its history and its ping URL, behind confirm.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

// confirm is a required key and still defaults to false, so nothing but an explicit true leads to
// deletion.
struct watchdogDeleteIn {
  std::string watchdog;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogDeleteIn>;
    return std::make_tuple(F::req("watchdog", &watchdogDeleteIn::watchdog, kWatchdogArg),
                           F::req("confirm", &watchdogDeleteIn::confirm,
                                  "must be true; false returns what would be deleted without deleting it"));
  }
};

constexpr const char* kText =
    "Deletes a watchdog and its history. The ping URL stops working immediately: a job that still pings it gets a 404 "
    "and may start failing. To stop alerts for a while, prefer watchdog_pause. Irreversible: confirm must be true.";

// Resolves the watchdog before looking at confirm, so a call with confirm false still names the
// exact watchdog and id that would go.
simpleOut remove(const call& cl, const watchdogDeleteIn& in) {
  apiclient::Watchdog w = resolveWatchdog(cl, in.watchdog);
  // Built once, before the deletion, and used for the preview, removed and summary, so all three
  // name the same watchdog.
  std::string label = fmt::format("watchdog {} (id {})", strs::quote(w.Name), w.ID);
  // With confirm false this call must not come back: nothing below tests confirm again, and the
  // next statement deletes.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was deleted. This would delete {}, its history, and its ping "
                          "URL; any job still pinging it would get 404s.",
                          label),
              fmt::format("to stop alerts without losing history, call watchdog_pause with watchdog {} instead. To "
                          "really delete it, call again with confirm: true",
                          strs::quote(w.Name)));
  // Deletes by the resolved id, not by the text the caller passed.
  cl.console([&] { apiclient::WatchdogsAPI(cl.api()).DeleteWatchdog(cl.ctx, w.ID); });
  simpleOut out;
  out.removed = label;
  out.summary = "Deleted " + label + ". Its ping URL now returns 404.";
  // The job itself is not touched by the deletion, so its ping has to be taken out separately or
  // it keeps calling a URL that answers 404.
  out.next_steps = {"Remove the ping from the job on its machine (the crontab line or script still calls the dead URL).",
                    "Call watchdog_list to confirm it is gone."};
  return out;
}

}  // namespace

const toolSpec& watchdogDeleteTool() {
  static const toolSpec t = bindTool<watchdogDeleteIn, simpleOut>({.name = "watchdog_delete",
                                                                   .title = "Delete a watchdog",
                                                                   .hints = hint::destructive | hint::idempotent,
                                                                   .scope = "watchdogs:manage",
                                                                   .text = kText},
                                                                  remove);
  return t;
}

}  // namespace mcpserver
