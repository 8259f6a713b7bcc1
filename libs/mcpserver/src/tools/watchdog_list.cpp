// watchdog_list: every watchdog with its state, deadlines and ping URL.
#include <fmt/core.h>

#include "apiclient/each.h"
#include "paging.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

// A watchdog row carries its URL, deadlines and argument object.
constexpr int64_t kWatchdogPage = 50;

// Adds no arguments of its own; paging is the whole input.
struct watchdogListIn : pageArgs {
  static auto jsonFields() { return pageArgFields<watchdogListIn>(); }
};

// watchdogs holds rows already encoded as JSON, since list encodes each kept row while walking the
// account.
struct watchdogListOut : Outcome, pageKeys {
  pageItems<watchdogView> watchdogs;
  static auto jsonFields() {
    return std::tuple_cat(
        std::make_tuple(jsonio::Fields<watchdogListOut>::req("watchdogs", &watchdogListOut::watchdogs)),
        pageOutFields<watchdogListOut>(), outcomeFields<watchdogListOut>());
  }
};

constexpr const char* kText =
    "Lists every watchdog with its state, deadlines, last ping and ping URL. display_status is \"new\" (created but "
    "never pinged: not wired up yet), \"up\" (pinged within period + grace), \"started\" (a run signalled start and "
    "has not reported success or failure yet), \"late\" (overdue but still inside grace; no alert yet), \"down\" (the "
    "deadline passed with no ping, or the job pinged /fail; alerting) or \"paused\" (alerting suppressed, history "
    "kept). Pass a row's troubleshoot_args to watchdog_troubleshoot. Rows carry group (absent when ungrouped): group "
    "by it when reporting on more than a handful, and reuse an existing group name when creating a related watchdog.";

// One walk over the watchdogs does two jobs: it counts states for the summary and offers each id
// to the page, which decides what is kept.
watchdogListOut list(const call& cl, const watchdogListIn& in) {
  pager pg(cl, in, {}, kWatchdogPage);
  // There is a single group here, so index 0 is used for offer, keep and items alike.
  orderedPage page(pg, {""});
  int64_t down = 0, never = 0;
  cl.console([&] {
    apiclient::WatchdogsEach(cl.api(), cl.ctx, [&](const apiclient::Watchdog& w) {
      // A watchdog that is down is not also counted as never pinged: with DisplayStatus "down" and
      // LastPing 0 only down goes up. Counting does not depend on the offer below, so the numbers
      // cover the account and not just this page.
      if (w.DisplayStatus == "down") {
        ++down;
      } else if (w.LastPing == 0) {
        ++never;
      }
      // The row is built and encoded only once the page accepts the id, which spares that work for
      // rows that are not shown.
      if (page.offer(0, std::to_string(w.ID))) page.keep(0, jsonio::encode(watchdogRow(cl, w)));
    });
  });
  pageResult r = page.finish();
  watchdogListOut out;
  out.watchdogs.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  // Looks at the total, not at the rows kept, so a page without rows does not claim that the
  // account has no watchdogs.
  if (r.total == 0) {
    out.summary = "This account has no watchdogs.";
    out.next_steps = {
        "Call watchdog_create with a name and a period (in seconds) to start monitoring a scheduled job."};
    return out;
  }
  out.summary = fmt::format("{} watchdog(s): {} down, {} never pinged.", r.total, down, never) + showing(r);
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, ""));
  out.next_steps.push_back("To diagnose one, pass its troubleshoot_args object verbatim to watchdog_troubleshoot.");
  if (never > 0) {
    out.next_steps.push_back(
        "A watchdog that has never been pinged is not wired up yet: run its ping URL once from the machine that runs "
        "the job.");
  }
  return out;
}

}  // namespace

const toolSpec& watchdogListTool() {
  static const std::string text = std::string(kText) + kPageSentence;
  // kWatchdogPage goes to the schema here and to the pager in list, so both work from the same
  // page size.
  static const toolSpec t = bindTool<watchdogListIn, watchdogListOut>(
      {.name = "watchdog_list",
       .title = "List watchdogs",
       .hints = hint::readOnly,
       .scope = "read or watchdogs:manage",
       .text = text.c_str()},
      list, pagedSchema(jsonio::inputSchema<watchdogListIn>(), kWatchdogPage));
  return t;
}

}  // namespace mcpserver
