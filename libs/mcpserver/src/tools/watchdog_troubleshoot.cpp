// watchdog_troubleshoot: a watchdog's state, history over a range and the
// ranked likely causes of its outages.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "views.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

// range may be left out; troubleshoot turns an empty one into day.
struct watchdogTroubleshootIn {
  std::string watchdog, range;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogTroubleshootIn>;
    return std::make_tuple(F::req("watchdog", &watchdogTroubleshootIn::watchdog, kWatchdogArg),
                           F::omit("range", &watchdogTroubleshootIn::range,
                                   "history window: day (default), month or quarter")
                               .withEnum(historyRanges));
  }
};

// troubleshoot fills this by position, and three members in a row are strings, so a change of
// order here would compile and put text under the wrong key.
struct outageView {
  int64_t start = 0;
  std::string start_human, duration_human, cause;
  bool ongoing = false;
  static auto jsonFields() {
    using F = jsonio::Fields<outageView>;
    return std::make_tuple(F::req("start", &outageView::start), F::req("start_human", &outageView::start_human),
                           F::req("duration_human", &outageView::duration_human),
                           F::req("cause", &outageView::cause, "down_silent, down_fail, down_stall or unknown"),
                           F::req("ongoing", &outageView::ongoing, "true when the watchdog is still down from this outage"));
  }
};

// uptime_pct starts at -1 because 0 is a real result: down for the whole window.
struct watchdogTroubleshootOut : Outcome {
  watchdogView watchdog;
  double uptime_pct = -1;
  std::string buckets;
  std::vector<outageView> outages;
  std::vector<causeView> likely_causes;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogTroubleshootOut>;
    using O = watchdogTroubleshootOut;
    return std::tuple_cat(
        std::make_tuple(
            F::req("watchdog", &O::watchdog),
            F::req("uptime_pct", &O::uptime_pct, "percentage of the window the watchdog was up; -1 when there is no data"),
            F::req("buckets", &O::buckets, "one character per history bucket, oldest first: # up, ! down, . no data"),
            F::req("outages", &O::outages, "most recent first"),
            F::req("likely_causes", &O::likely_causes,
                   "ranked; each names the evidence and the check that settles it. Never empty")),
        outcomeFields<O>());
  }
};

constexpr const char* kText =
    "Diagnoses a watchdog: its current state and deadlines, last ping, recent transitions with the cause of each "
    "outage, an uptime summary over the window, and ranked likely causes, each with the check that confirms it. The "
    "causes the Console records are down_silent (no ping before the deadline: the job did not run, failed before the "
    "ping, or the machine lost network), down_fail (the job pinged /fail: it ran and failed) and down_stall (a run "
    "signalled start but never success or failure in time: the job hung).";

// Seconds back from humanDuration's compact form ("1d2h3m4s"); exact for
// what humanDuration writes.
int64_t durationOf(std::string_view text) {
  // Digits gather in n until a unit letter turns them into seconds: 1h30m gives 1 * 3600, then 30
  // * 60, in total 5400. Digits with no unit after them add nothing.
  int64_t total = 0, n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      continue;
    }
    // 0 marks a character that is no unit; it is passed over and n is kept.
    int64_t unit = c == 'd' ? 86400 : c == 'h' ? 3600 : c == 'm' ? 60 : c == 's' ? 1 : 0;
    if (unit) {
      total += n * unit;
      n = 0;
    }
  }
  return total;
}

// A command set inside a sentence so that it reads as one command: in
// single quotes, unless it holds one itself (a URL the snippet had to
// quote), then in backquotes, and on a line of its own when it holds both.
std::string commandInSentence(const std::string& cmd) {
  if (cmd.find('\'') == std::string::npos) return "'" + cmd + "'";
  if (cmd.find('`') == std::string::npos) return "`" + cmd + "`";
  return "this command:\n  " + cmd + "\n";
}

// Collects causes in order of rank, and that order is visible: troubleshoot tells the caller to
// start with the first one. Several can apply at once, so the blocks are separate tests and not
// one chain. outages must be newest first.
std::vector<causeView> likelyCauses(const std::vector<outageView>& outages, const std::string& curl,
                                    const apiclient::Watchdog& w) {
  std::vector<causeView> out;
  // A paused watchdog is left out here; the paused entry further down describes it.
  if (w.LastPing == 0 && w.DisplayStatus != "paused") {
    out.push_back({"The watchdog was never integrated: no ping has ever arrived.",
                   "last_ping is 0, so nothing has ever reached the ping URL.",
                   "run " + commandInSentence(curl) +
                       " ON the machine that runs the job. If that works, the URL is fine and the job never calls it; "
                       "if it fails, that machine cannot reach the Console."});
  }
  if (!outages.empty()) {
    // Only the newest outage picks a cause by its kind; older ones count just for the grace test
    // below.
    const outageView& last = outages.front();
    if (last.cause == "down_fail") {
      out.push_back({"The job ran and reported failure.",
                     fmt::format("the most recent outage (started {}) has cause down_fail, which only the job's own "
                                 "/fail ping produces.",
                                 last.start_human),
                     "read the job's logs and exit status around that time; the watchdog is working, the job is not."});
    } else if (last.cause == "down_stall") {
      out.push_back({"A run started and never finished within period + grace: the job hung.",
                     fmt::format("the most recent outage (started {}) has cause down_stall: a start ping with no "
                                 "success or fail ping after it.",
                                 last.start_human),
                     fmt::format("look for a hung process on the job's machine. If the job legitimately takes longer "
                                 "sometimes, raise grace (currently {}) with watchdog_update.",
                                 humanDuration(w.Grace))});
    } else if (last.cause == "down_silent") {
      // down_silent cannot tell a stopped job from a lost network, so the check covers both the
      // scheduler and the outbound connection.
      out.push_back({"The job stopped running, or the machine lost outbound network.",
                     fmt::format("the most recent outage (started {}) has cause down_silent: the deadline passed with "
                                 "no ping at all.",
                                 last.start_human),
                     "on the job's machine, check the scheduler ('crontab -l', 'systemctl list-timers'), then check "
                     "outbound reachability with " + commandInSentence(curl) + "."});
    }
  }
  // With a grace of 0 no outage can be shorter than it, so there is nothing to count.
  if (w.Grace > 0) {
    int64_t shorter = 0;
    for (const auto& o : outages) {
      int64_t d = durationOf(o.duration_human);
      // With a grace of 3600, outages of 10m, 25m and 50m give 600, 1500 and 3000, so shorter
      // reaches 3 and the cause is listed; one of 1h gives 3600 and does not count. A duration
      // that reads as 0 is left out.
      if (d > 0 && d < w.Grace) ++shorter;
    }
    if (shorter >= 3) {
      out.push_back({"Grace is too small for the job's real runtime.",
                     fmt::format("{} outages in this window were shorter than the grace window ({}), which is the "
                                 "signature of a job that finishes just after the deadline.",
                                 shorter, humanDuration(w.Grace)),
                     fmt::format("time a real run; if it can exceed {}, call watchdog_update with a larger grace.",
                                 humanDuration(w.Grace))});
    }
  }
  // Comes after the outage causes, so for a paused watchdog whose last outage was, say, down_fail,
  // that failure is still ranked first.
  if (w.DisplayStatus == "paused") {
    out.push_back({"Alerting is suppressed: this watchdog is paused.",
                   "display_status is \"paused\", so no alert can fire whatever the job does.",
                   fmt::format("if the maintenance window is over, call watchdog_resume with watchdog {}.",
                               strs::quote(w.Name))});
  }
  // Keeps the list from being empty, which the field text promises and the front() call in
  // troubleshoot relies on.
  if (out.empty()) {
    out.push_back({"No problem detected.",
                   fmt::format("status is {} with no outages in this window; the last ping arrived at unix {}.",
                               strs::quote(w.DisplayStatus), w.LastPing),
                   "nothing to do. Widen the range (month, quarter) to look further back."});
  }
  return out;
}

// Resolves the watchdog, fetches its history for the range, then builds the reply in order:
// outages are turned into views first because likelyCauses reads those, and the next steps quote
// the first cause.
watchdogTroubleshootOut troubleshoot(const call& cl, const watchdogTroubleshootIn& in) {
  apiclient::Watchdog w = resolveWatchdog(cl, in.watchdog);
  // Case and outer spaces are forgiven, so Month works. The check runs before the history request,
  // and the cleaned value is used again in the summary.
  std::string range = strs::toLower(strs::trim(in.range));
  if (range.empty()) range = "day";
  if (range != "day" && range != "month" && range != "quarter") {
    cl.fail(fmt::format("unknown range {}.", strs::quote(range)), "use day, month or quarter");
  }
  apiclient::WatchdogHistory h =
      cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).WatchdogHistory(cl.ctx, w.ID, range); });

  watchdogTroubleshootOut out;
  out.watchdog = watchdogRow(cl, w);
  // A missing uptime becomes -1, the value the field text defines as no data.
  out.uptime_pct = h.Uptime.value_or(-1);
  // Any down count marks the whole bucket: Up 50 with Down 2 gives !, Up 50 with Down 0 gives #,
  // and 0 with 0 gives a dot.
  for (const auto& b : h.Buckets) out.buckets += b.Up == 0 && b.Down == 0 ? '.' : b.Down > 0 ? '!' : '#';
  for (const auto& o : h.Outages) {
    // Keeps the order of h.Outages, which likelyCauses depends on when it takes the first as the
    // most recent.
    out.outages.push_back({o.Start, humanAgo(o.Start, cl.now), humanDuration(o.Duration), o.Cause, o.Ongoing});
  }
  // Works from the finished row, so out.watchdog has to be set before.
  pingWords words = pingWordsFor(cl, out.watchdog);
  out.likely_causes = likelyCauses(out.outages, curlSnippet(words.success), w);
  out.summary = fmt::format("Watchdog {} is {}; last ping {}; {} outage(s) in the last {}.", strs::quote(w.Name),
                            strs::quote(w.DisplayStatus), out.watchdog.last_ping_human, out.outages.size(), range);
  out.next_steps = {"Work the likely_causes list in order: each one names the check that settles it.",
                    "Start with: " + out.likely_causes.front().check};
  // The URL warnings are added only when cl.s is not read-only; the warnings from words are
  // appended in both cases, and this assignment has to precede that insert or it would wipe them.
  if (!cl.s.readOnly()) out.warnings = reachabilityWarnings("the ping URL", out.watchdog.ping_url);
  out.warnings.insert(out.warnings.end(), words.warnings.begin(), words.warnings.end());
  return out;
}

}  // namespace

const toolSpec& watchdogTroubleshootTool() {
  // Can carry hint::readOnly because troubleshoot only resolves a watchdog and fetches its
  // history; a step that changes something would no longer fit the hint.
  static const toolSpec t = bindTool<watchdogTroubleshootIn, watchdogTroubleshootOut>(
      {.name = "watchdog_troubleshoot",
       .title = "Diagnose a watchdog",
       .hints = hint::readOnly,
       .scope = "read or watchdogs:manage",
       .text = kText},
      troubleshoot);
  return t;
}

}  // namespace mcpserver
