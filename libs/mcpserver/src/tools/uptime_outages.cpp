// uptime_outages: one page of a monitor's incidents with a narrative.
#include <fmt/core.h>

#include <optional>

#include "strs/strs.h"
#include "timefmt/timefmt.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

// A zero in before or limit means "not given". Both are passed on to the Console unchanged, so the
// newest page and the default size are chosen there and not here.
struct uptimeOutagesIn {
  std::string monitor;
  int64_t before = 0, limit = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeOutagesIn>;
    return std::make_tuple(
        F::req("monitor", &uptimeOutagesIn::monitor, kMonitorArg),
        F::omit("before", &uptimeOutagesIn::before,
                "pagination cursor: pass a previous response's next_before to fetch older incidents; omit for the "
                "newest page"),
        F::omit("limit", &uptimeOutagesIn::limit,
                "how many incidents to return (server clamps the maximum); omit for the default page size"));
  }
};

// One incident as the caller sees it. Times are given twice, as numbers to compute with or paste
// into a query and as readable text, and outages fills both from the same source value.
struct uptimeOutageView {
  int64_t start = 0;
  std::string started_at;
  // An ended_at of 0 means the incident is still running; ongoing states the same thing
  // explicitly, so a reader need not treat 0 as a time.
  int64_t ended_at = 0, duration_seconds = 0;
  std::string duration;
  int64_t failed_checks = 0;
  bool confirmed = false, ongoing = false;
  std::string detail;
  int64_t code = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeOutageView>;
    using V = uptimeOutageView;
    return std::make_tuple(
        F::req("start", &V::start, "unix seconds the first check failed"),
        F::req("started_at", &V::started_at, "RFC3339 UTC form of start"),
        F::omit("ended_at", &V::ended_at, "unix seconds the monitor recovered; 0 while the incident is ongoing"),
        F::req("duration_seconds", &V::duration_seconds, "how long the incident lasted; measured to now while ongoing"),
        F::req("duration", &V::duration, "duration in a readable form, e.g. 4m12s"),
        F::req("failed_checks", &V::failed_checks, "consecutive checks that failed in this incident"),
        F::req("confirmed", &V::confirmed, "true when the incident reached the alert threshold and paged"),
        F::req("ongoing", &V::ongoing, "true when the monitor has not recovered yet"),
        F::omit("detail", &V::detail, "the first failing check's reason, e.g. an HTTP status or a dial error"),
        F::omit("code", &V::code, "the first failing check's HTTP status, when there was one"));
  }
};

// The page's incidents plus totals for the whole log. The totals are optional so that "unknown"
// can be told apart from a true count of zero.
struct uptimeOutagesOut : Outcome {
  std::string monitor;
  std::vector<uptimeOutageView> outages;
  // Absent when the Console's summary disagrees with the page.
  std::optional<int64_t> total_incidents, confirmed_incidents, failed_checks, downtime_seconds;
  // A next_before of 0 means there is no older page; the narrative offers a further call only when
  // it is above zero.
  int64_t confirm_threshold = 0, next_before = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeOutagesOut>;
    using O = uptimeOutagesOut;
    return std::tuple_cat(
        std::make_tuple(
            F::req("monitor", &O::monitor, "the monitor's name"), F::req("outages", &O::outages, "newest first"),
            F::omit("total_incidents", &O::total_incidents,
                    "incidents in the whole retained log, not just this page; absent, like the three totals below, "
                    "when the Console's summary disagrees with this page"),
            F::omit("confirmed_incidents", &O::confirmed_incidents, "how many of those reached the alert threshold"),
            F::omit("failed_checks", &O::failed_checks, "failed checks across the whole retained log"),
            F::omit("downtime_seconds", &O::downtime_seconds, "total seconds down across the whole retained log"),
            F::req("confirm_threshold", &O::confirm_threshold,
                   "consecutive failed checks that make an incident confirmed"),
            F::omit("next_before", &O::next_before,
                    "cursor for the next (older) page; absent when there are no more")),
        outcomeFields<O>());
  }
};

constexpr const char* kText =
    " Lists a monitor's recorded outages, newest first. Each entry is one incident (a run of consecutive failed "
    "checks) with its exact start, duration, failed checks and the first failing check's reason; timestamps are unix "
    "seconds, to paste into a metrics query. confirmed=true reached the alert threshold and sent a down notification; "
    "confirmed=false is a shorter blip that lowered uptime% without alerting. Both count against uptime%, which is the "
    "usual explanation for a monitor below 100% that never paged. Paginate with before = the previous next_before.";

// Readable incident durations: hours always with their minutes.
std::string humanSecs(int64_t s) {
  // Also catches negative durations, so the divisions below work on positive numbers only.
  if (s <= 0) return "0s";
  if (s < 60) return fmt::format("{}s", s);
  // Whole minutes drop the seconds: 240 gives "4m", while 252 gives "4m12s".
  if (s < 3600) return s % 60 == 0 ? fmt::format("{}m", s / 60) : fmt::format("{}m{}s", s / 60, s % 60);
  // Seconds are cut off, not rounded, once an hour is reached. The operators run left to right:
  // for 7325, 7325 % 3600 is 125 and 125 / 60 is 2, giving "2h2m". Exactly 3600 gives "1h0m".
  return fmt::format("{}h{}m", s / 3600, s % 3600 / 60);
}

// Fills the summary, next steps, warnings and the optional totals. It reads monitor and
// next_before from out, so the caller has to set those two first. There are three ways through: a
// summary that contradicts the page, an empty log, and the normal case.
void uptimeOutagesNarrative(uptimeOutagesOut& out, const apiclient::UptimeOutages& page) {
  std::string name = strs::quote(out.monitor);
  const std::string crossReference =
      "Cross-reference an incident by pasting its start (unix seconds) into your metrics query.";
  // Stays empty when there is no older page, and the branches below use that emptiness to decide
  // whether to add the step.
  std::string older;
  if (out.next_before > 0) {
    older = fmt::format("Call uptime_outages again with before={} for older incidents (showing {}).", out.next_before,
                        page.Outages.size());
  }
  // A summary that counts less than the page lists is not the log's, and
  // the page cannot stand in for it when older pages may hold more.
  const apiclient::UptimeOutageSummary& sum = page.Summary;
  if (!apiclient::summaryCoversPage(page)) {
    // Counts taken from the page itself. They replace the Console's summary in the text, and the
    // wording says "on this page" because they cover no more than that.
    apiclient::UptimePageCount n = apiclient::pageCount(page);
    out.summary = fmt::format(
        "{} lists {} incident(s) on this page: {} confirmed (alerted), {} shorter blip(s). The Console's summary "
        "disagrees with this page, so the totals of the whole log are left out.",
        name, n.Incidents, n.Confirmed, n.Incidents - n.Confirmed);
    out.next_steps = {crossReference};
    if (!older.empty()) out.next_steps.push_back(older);
    // Puts both sets of numbers next to each other. If the summary says 1 incident and the page
    // lists 3, the warning shows both and tells the caller to report the 3 listed ones rather than
    // a total.
    out.warnings = {fmt::format(
        "the Console's summary counts {} incident(s), {} of them confirmed, but this page alone lists {} ({} "
        "confirmed). Report the incidents listed here, not totals: total_incidents, confirmed_incidents, "
        "failed_checks and downtime_seconds are absent because the log's totals are unknown.",
        sum.Total, sum.Confirmed, n.Incidents, n.Confirmed)};
    // Leaves before the totals are assigned, which is what keeps the four optional fields absent.
    // Moving the assignments above this branch would publish the doubtful numbers.
    return;
  }
  // Reached only when the summary covers the page, so these numbers can be given out as totals for
  // the whole retained log.
  out.total_incidents = sum.Total;
  out.confirmed_incidents = sum.Confirmed;
  out.failed_checks = sum.Checks;
  out.downtime_seconds = sum.Downtime;
  // An empty log gets its own wording and returns early, without the advice to cross-reference an
  // incident, since there is none.
  if (sum.Total <= 0) {
    out.summary = fmt::format("{} has recorded no failed checks in the retained window.", name);
    out.next_steps = {"Nothing to investigate. Call uptime_status if the monitor still looks wrong."};
    return;
  }
  // Incidents that never reached the alert threshold. A total of 5 with 2 confirmed leaves 3
  // blips. This is for the whole log, unlike the page counts in the branch above.
  int64_t blips = sum.Total - sum.Confirmed;
  out.summary = fmt::format("{} has {} recorded incident(s): {} confirmed (alerted), {} shorter blip(s).", name,
                            sum.Total, sum.Confirmed, blips);
  out.next_steps = {crossReference};
  // Explains the puzzling case of uptime below 100% without any notification. A single confirmed
  // incident turns the sentence off, because "every incident" would then be untrue.
  if (blips > 0 && sum.Confirmed == 0) {
    out.next_steps.push_back(
        "Every incident here was too short to alert, which is why uptime% is below 100% with no notification.");
  }
  if (!older.empty()) out.next_steps.push_back(older);
}

// Resolves the monitor, fetches one page by its id, copies the rows in the order received, and
// then lets the narrative describe the result.
uptimeOutagesOut outages(const call& cl, const uptimeOutagesIn& in) {
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  apiclient::UptimeOutages page =
      cl.console([&] { return apiclient::UptimeAPI(cl.api()).UptimeOutages(cl.ctx, m.ID, in.before, in.limit); });
  uptimeOutagesOut out;
  out.monitor = m.Name;
  out.confirm_threshold = page.ConfirmThreshold;
  // Set before the narrative runs, which reads it to build the "older incidents" step.
  out.next_before = page.NextBefore;
  for (const auto& o : page.Outages) {
    uptimeOutageView v;
    v.start = o.Start;
    v.started_at = timefmt::formatRFC3339(o.Start);
    // A missing end time becomes 0, the value the schema gives for an incident that is still going
    // on.
    v.ended_at = o.EndedAt.value_or(0);
    v.duration_seconds = o.Duration;
    // Derived from the same number as duration_seconds, so the two cannot disagree except for the
    // seconds that humanSecs drops from an hour upwards.
    v.duration = humanSecs(o.Duration);
    v.failed_checks = o.Checks;
    v.confirmed = o.Confirmed;
    v.ongoing = o.Ongoing;
    v.detail = o.Detail;
    v.code = o.Code;
    out.outages.push_back(std::move(v));
  }
  // Gets the raw page as well as out, because the summary counts and the check against the page
  // need the Console's own structure.
  uptimeOutagesNarrative(out, page);
  return out;
}

}  // namespace

const toolSpec& uptimeOutagesTool() {
  // Static and placed before t, which stores a pointer into this string; a local temporary would
  // leave that pointer dangling.
  static const std::string text = std::string(kUptimeAbout) + kText;
  static const toolSpec t = bindTool<uptimeOutagesIn, uptimeOutagesOut>({.name = "uptime_outages",
                                                                         .title = "List an uptime monitor's outages",
                                                                         .hints = hint::readOnly,
                                                                         .scope = "read or uptime:manage",
                                                                         .text = text.c_str()},
                                                                        outages);
  return t;
}

}  // namespace mcpserver
