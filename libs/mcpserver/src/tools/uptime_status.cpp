// uptime_status: one monitor's state, availability strip and ranked likely
// causes.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"
#include "views.h"

namespace mcpserver {

namespace {

// An empty window stands for day; status trims and lowercases the value before checking it.
struct uptimeStatusIn {
  std::string monitor, window;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeStatusIn>;
    return std::make_tuple(F::req("monitor", &uptimeStatusIn::monitor, kMonitorArg),
                           F::omit("window", &uptimeStatusIn::window, "availability window: hour, day (default) or week")
                               .withEnum(uptimeWindows));
  }
};

struct uptimeStatusOut : Outcome {
  uptimeMonitorView monitor;
  // Minus one means "no data" and keeps that apart from 0, which is a target that was down
  // throughout.
  double uptime_pct = -1;
  std::string buckets, last_error;
  // Must hold at least one entry, because status calls front() on it to build its second next
  // step.
  std::vector<causeView> likely_causes;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeStatusOut>;
    using O = uptimeStatusOut;
    return std::tuple_cat(
        std::make_tuple(
            F::req("monitor", &O::monitor),
            F::req("uptime_pct", &O::uptime_pct, "percentage of the window the target was up; -1 when there is no data"),
            F::req("buckets", &O::buckets,
                   "one character per bucket, oldest first: # up, ! down, _ probing daemon offline, . no data"),
            F::omit("last_error", &O::last_error,
                    "the last probe's detail when the monitor is not up; names the failed assertion or the connection "
                    "error"),
            F::req("likely_causes", &O::likely_causes,
                   "ranked; each names the evidence and the check that settles it. Never empty")),
        outcomeFields<O>());
  }
};

constexpr const char* kText =
    " Diagnoses one monitor: its current state and configuration, the last probe result (including which assertion "
    "failed, straight from the prober), the bucketed availability strip, the uptime percentage over the window, and a "
    "ranked list of likely causes, each with the check that confirms or rules it out. window is hour, day (the "
    "default) or week.";

// Picks the explanation from the monitor's state and the availability strip. The tests run from
// the most certain cause to the least and return at the first match, so their order is part of the
// logic, and later branches rely on the earlier ones having failed. Each path returns at least one
// cause.
std::vector<causeView> uptimeLikelyCauses(const apiclient::UptimeMonitor& m, const uptimeView& series) {
  std::string name = strs::quote(m.Name);
  // Comes first because a paused monitor keeps its last state: one paused while down would
  // otherwise be diagnosed as a live failure.
  if (m.Paused) {
    return {{"Probing is suspended: this monitor is paused.", "the monitor is paused, so no probe runs and no alert can fire.",
             fmt::format("if the maintenance window is over, call uptime_resume with monitor {}.", name)}};
  }
  // A down state outranks the strip, so a monitor that was up most of the day but failed its last
  // probe is not reported as healthy.
  if (m.LastState == "down") {
    std::vector<causeView> out = {
        {"The last probe failed.", "state is down; the prober reported: " + m.LastDetail,
         "read last_error: a status/assertion mismatch means the service answered but not as expected (fix the "
         "service, or adjust codes/headers with uptime_update); a connection error means it did not answer at all."}};
    // Reachability causes go after the prober's own report, which is direct evidence. Two
    // warnings, for example, give three causes, with the failed probe still first.
    for (const std::string& w : uptimeEdgeReachabilityWarnings(m.Origin, m.Kind, m.Target)) {
      out.push_back({"The edge cannot reach this target.", w,
                     fmt::format("switch to a daemon that can reach it: uptime_update monitor {} origin=daemon "
                                 "daemon=<name>.",
                                 name)});
    }
    return out;
  }
  // Without samples nothing can be said about the target, so the daemon itself is the first
  // suspect. An edge monitor with an empty series falls through to the last two returns instead.
  if (m.Origin == "daemon" && !series.has_sample) {
    std::string d = strs::quote(m.OriginDaemon);
    return {{"The probing daemon has reported no samples.",
             fmt::format("origin is daemon {} and the availability series is empty.", d),
             fmt::format("confirm daemon {} is online with host_list; a daemon-origin monitor only records while its "
                         "daemon is connected.",
                         d)}};
  }
  // An empty state is shown as "unknown", and the test near the end then treats the two alike.
  std::string state = m.LastState.empty() ? "unknown" : m.LastState;
  // Only buckets where the target answered make a series healthy; a strip
  // of offline or down buckets says the opposite, whatever the state.
  if (series.has_sample && series.buckets.find('#') != std::string::npos) {
    return {{"No problem detected.", fmt::format("state is {} with a healthy availability series.", strs::quote(state)),
             "nothing to do. Widen the window (week) to look further back."}};
  }
  // Reached only when the strip has no up bucket, so a mix such as "!!_." lands here: some probes
  // failed and none succeeded.
  if (series.has_sample && series.buckets.find('!') != std::string::npos) {
    return {{"No probe in the window found the target up.",
             fmt::format("state is {}, and the availability series ({}) holds down buckets and no up bucket.",
                         strs::quote(state), series.buckets),
             "read last_detail for the prober's last reason: a status/assertion mismatch means the service answered "
             "but not as expected (fix the service, or adjust codes/headers with uptime_update); a connection error "
             "means it did not answer at all."}};
  }
  // With # and ! ruled out above, the samples left are offline ones, as in "..__". That says
  // something about the prober and nothing about the target, so the advice depends on which prober
  // it is: check the daemon, or wait and report the edge.
  if (series.has_sample) {
    return {{"The prober was offline for every sample in the window, so nothing was learned about the target.",
             fmt::format("state is {}, and every sampled bucket of the availability series ({}) is offline.",
                         strs::quote(state), series.buckets),
             m.Origin == "daemon"
                 ? fmt::format("confirm daemon {} is online with host_list; a daemon-origin monitor only records "
                               "while its daemon is connected.",
                               strs::quote(m.OriginDaemon))
                 : fmt::format("wait one interval ({}) and call uptime_status again; if the samples stay offline, "
                               "report it to the user: the edge is not probing this monitor.",
                               humanDuration(m.Interval))}};
  }
  // From here on the series has no samples at all, and both remaining answers use this advice.
  std::string again = fmt::format("wait one interval ({}) and call uptime_status again.", humanDuration(m.Interval));
  if (state == "unknown") {
    return {{"No probe has completed yet.", "the availability series is empty and state is unknown.", again}};
  }
  // A known state with an empty strip means that a probe did report at some time, just not inside
  // this window. Widening the window is therefore suggested ahead of waiting.
  return {{"The availability series holds no sample for this window yet.",
           fmt::format("the availability series is empty while state is {}.", strs::quote(state)),
           "widen the window (week), or " + again}};
}

// Resolves the monitor, checks the window, fetches the availability for that window and hands both
// to uptimeLikelyCauses. It only reads; the advice to resume or update is left to the caller.
uptimeStatusOut status(const call& cl, const uptimeStatusIn& in) {
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  std::string window = strs::toLower(strs::trim(in.window));
  if (window.empty()) window = "day";
  // The normalized word goes into the request and into the summary text, so an unknown one is
  // stopped here, before the availability request is sent.
  if (window != "hour" && window != "day" && window != "week") {
    cl.fail(fmt::format("unknown window {}.", strs::quote(in.window)), "use hour, day or week");
  }
  // Availability is looked up by the monitor's Key, while changes such as pause and delete use its
  // ID.
  apiclient::Uptime reply = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Uptime(cl.ctx, window, m.Key); });
  uptimeView series = summarizeUptime(window, m.Key, reply);

  uptimeStatusOut out;
  out.monitor = uptimeRow(m, cl.now);
  // Written to the row as well as to the top level, so the two percentages agree and both follow
  // the requested window.
  out.monitor.uptime_pct = series.pct;
  out.uptime_pct = series.pct;
  out.buckets = series.buckets;
  // Left out for a monitor that is up or has no state yet, so a leftover detail is not mistaken
  // for a current error.
  if (!m.LastState.empty() && m.LastState != "up") out.last_error = m.LastDetail;
  out.likely_causes = uptimeLikelyCauses(m, series);
  // A negative percentage is the no-data marker and turns into a word: -1 reads "no uptime over
  // the day", 99.5 reads "99.5% uptime over the day".
  std::string pct = series.pct < 0 ? "no" : fmt::format("{}%", series.pct);
  out.summary = fmt::format("Monitor {} ({} from {}) is {}; {} uptime over the {}.", strs::quote(m.Name), probeText(m),
                            originText(m), strs::quote(m.LastState.empty() ? "unknown" : m.LastState), pct, window);
  // The second step repeats the check of the top-ranked cause, so a caller who reads only
  // next_steps still gets a concrete action.
  out.next_steps = {"Work the likely_causes list in order: each one names the check that settles it.",
                    "Start with: " + out.likely_causes.front().check};
  return out;
}

}  // namespace

const toolSpec& uptimeStatusTool() {
  // Kept static, ahead of t, because the spec holds a pointer to its characters for as long as the
  // program runs.
  static const std::string text = std::string(kUptimeAbout) + kText;
  static const toolSpec t = bindTool<uptimeStatusIn, uptimeStatusOut>({.name = "uptime_status",
                                                                       .title = "Diagnose an uptime monitor",
                                                                       .hints = hint::readOnly,
                                                                       .scope = "read or uptime:manage",
                                                                       .text = text.c_str()},
                                                                      status);
  return t;
}

}  // namespace mcpserver
