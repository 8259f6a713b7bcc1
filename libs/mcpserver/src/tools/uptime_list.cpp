// uptime_list: every monitor with its state and 24-hour uptime.
#include <fmt/core.h>

#include <map>
#include <set>

#include "apiclient/each.h"
#include "apiclient/inventory.h"
#include "paging.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

// Used twice, by the pager in list and by pagedSchema in the tool spec. Sharing the constant keeps
// the advertised page size equal to the one applied.
constexpr int64_t kUptimePage = 100;

// Adds nothing to pageArgs; it exists so that the field helpers and bindTool have a distinct type
// for this tool.
struct uptimeListIn : pageArgs {
  static auto jsonFields() { return pageArgFields<uptimeListIn>(); }
};

struct uptimeListOut : Outcome, pageKeys {
  // Holds rows that are already encoded: list moves the page's finished JSON into its json member
  // instead of filling a vector of views.
  pageItems<uptimeMonitorView> monitors;
  static auto jsonFields() {
    // Joins three groups of fields into one flat object: the rows, the paging keys and the common
    // outcome fields.
    return std::tuple_cat(std::make_tuple(jsonio::Fields<uptimeListOut>::req("monitors", &uptimeListOut::monitors)),
                          pageOutFields<uptimeListOut>(), outcomeFields<uptimeListOut>());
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

// Walks all monitors once to count them and pick the page's rows, then fetches percentages for
// those rows, and encodes them last. The percentages come second because the set of keys to look
// for is known only after the page has been chosen.
uptimeListOut list(const call& cl, const uptimeListIn& in) {
  pager pg(cl, in, {}, kUptimePage);
  // The page has a single unnamed group, which is why offer, keep and r.items all use index 0
  // below.
  orderedPage page(pg, {""});
  std::vector<apiclient::UptimeMonitor> rows;
  // Counted over the whole account, before the page filter, so the summary reads the same on any
  // page.
  int64_t down = 0, paused = 0;
  cl.console([&] {
    apiclient::UptimeMonitorsEach(cl.api(), cl.ctx, [&](const apiclient::UptimeMonitor& m) {
      // Paused wins over down, so a monitor is counted once at most. With one paused monitor last
      // seen down, one running monitor that is down and one that is up, the result is 1 down and 1
      // paused.
      if (m.Paused) {
        ++paused;
      } else if (m.LastState == "down") {
        ++down;
      }
      // The page decides by the monitor's id whether the row belongs to it; only accepted rows are
      // copied, so a large account does not fill memory with full rows.
      if (page.offer(0, std::to_string(m.ID))) rows.push_back(m);
    });
  });
  // Percentages are a bonus: a Console that cannot answer still lists.
  // Only this page's monitors need theirs.
  std::set<std::string> keys;
  for (const auto& m : rows) keys.insert(m.Key);
  std::map<std::string, double> pct;
  // capture turns a failure into a value that tests true, so an error here does not fail the
  // listing. Clearing pct drops percentages gathered before the error, so a page shows either the
  // complete result or none of it.
  if (errs::capture([&] {
        apiclient::UptimeEach(cl.api(), cl.ctx, "day", "", [&](const apiclient::UptimeService& s) {
          // Services without a percentage are skipped, as are targets outside this page. The
          // service's Target is matched against the monitor's Key, not its name or id.
          if (s.UptimePct && keys.count(s.Target)) pct[s.Target] = *s.UptimePct;
        });
      })) {
    pct.clear();
  }
  for (const auto& m : rows) {
    uptimeMonitorView v = uptimeRow(m, cl.now);
    // A monitor with no entry keeps whatever uptimeRow put in uptime_pct, so a missing percentage
    // is not turned into 0.
    if (auto it = pct.find(m.Key); it != pct.end()) v.uptime_pct = it->second;
    page.keep(0, jsonio::encode(v));
  }
  // Called after the last keep, since it hands over the collected items, the total and the cursor.
  pageResult r = page.finish();
  uptimeListOut out;
  out.monitors.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  // Tests the total and not the number of rows, so a page without rows in an account that does
  // have monitors is not reported as an empty account.
  if (r.total == 0) {
    out.summary = "This account has no uptime monitors.";
    out.next_steps = {"Call uptime_create with a name, target and kind (http or tcp) to start probing an endpoint."};
  } else {
    out.summary = fmt::format("{} uptime monitor(s): {} down, {} paused.", r.total, down, paused) + showing(r);
    if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, ""));
    out.next_steps.push_back("To diagnose one, pass its status_args object verbatim to uptime_status.");
  }
  return out;
}

}  // namespace

const toolSpec& uptimeListTool() {
  // Three pieces form the description: the shared introduction, this tool's text and the common
  // paging sentence. It is static and comes before t because t keeps a pointer into it.
  static const std::string text = std::string(kUptimeAbout) + kText + kPageSentence;
  static const toolSpec t = bindTool<uptimeListIn, uptimeListOut>({.name = "uptime_list",
                                                                   .title = "List uptime monitors",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or uptime:manage",
                                                                   .text = text.c_str()},
                                                                  list, pagedSchema(jsonio::inputSchema<uptimeListIn>(), kUptimePage));
  return t;
}

}  // namespace mcpserver
