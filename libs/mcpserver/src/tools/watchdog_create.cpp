// watchdog_create: a dead-man's switch for a scheduled job, with the ping
// URLs, a cron line and instructions to wire the job up.
#include <fmt/core.h>

#include <optional>

#include "strs/strs.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

// Applies only when grace is left out. The field description also says 60, so the two have to
// change together.
constexpr int64_t kDefaultGrace = 60;

// grace is optional because 0 is a valid choice (alert as soon as the period lapses) and must not
// turn into the default. period starts at 0, a value create rejects.
struct watchdogCreateIn {
  std::string name;
  int64_t period = 0;
  std::optional<int64_t> grace;
  std::string job, group;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogCreateIn>;
    using I = watchdogCreateIn;
    return std::make_tuple(
        F::req("name", &I::name,
               "short identifier, lowercase letters, digits, hyphens and underscores, for example 'nightly-backup'"),
        F::req("period", &I::period, "how often a successful run is expected, in SECONDS (86400 = daily)"),
        F::omit("grace", &I::grace,
                "extra slack before alerting, in SECONDS; set it to a realistic worst-case run time. Omit it for the "
                "default of 60; pass 0 to alert as soon as the period lapses"),
        F::omit("job", &I::job,
                "one-line description of the job this watches, for example 'nightly postgres backup'; used to "
                "personalize the integration instructions"),
        F::omit("group", &I::group,
                "optional free-form label that buckets related watchdogs together in listings, for example "
                "'backups'. Same charset as the name (letters, digits, - and _, 1-64). Omit for ungrouped"));
  }
};

// The three URLs are plain values for a program, while cron_line, curl_snippet and
// integration_prompt hold text to paste. expected_every and alerts_after give the timing in
// readable form. The shared outcome fields are joined on after these through outcomeFields.
struct watchdogCreateOut : Outcome {
  int64_t id = 0;
  std::string name, group, ping_url, start_url, fail_url;
  int64_t period = 0, grace = 0;
  std::string expected_every, alerts_after, cron_line, curl_snippet, integration_prompt;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogCreateOut>;
    using O = watchdogCreateOut;
    return std::tuple_cat(
        std::make_tuple(
            F::req("id", &O::id), F::req("name", &O::name),
            F::omit("group", &O::group, "the display group this watchdog was filed under; absent when ungrouped"),
            F::req("ping_url", &O::ping_url,
                   "absolute URL; a plain GET or POST marks the run successful. This URL is the credential"),
            F::req("start_url", &O::start_url, "ping this when a run begins to enable stall and duration tracking"),
            F::req("fail_url", &O::fail_url,
                   "ping this when a run fails to alert immediately instead of waiting out the timeout"),
            F::req("period", &O::period), F::req("grace", &O::grace),
            F::req("expected_every", &O::expected_every, "human form of period, for example '24h'"),
            F::req("alerts_after", &O::alerts_after,
                   "human form of period + grace: the silence that triggers an alert"),
            F::req("cron_line", &O::cron_line,
                   "paste-ready crontab line that opens a run, executes the job, then pings success or fail; empty "
                   "when cron cannot run the job as often as this watchdog expects (the warnings say so)"),
            F::req("curl_snippet", &O::curl_snippet, "the minimal success ping"),
            F::req("integration_prompt", &O::integration_prompt,
                   "complete instructions for wiring this watchdog into the job; safe to hand verbatim to an agent "
                   "running on the job's machine")),
        outcomeFields<O>());
  }
};

constexpr const char* kText =
    "Creates a watchdog: a dead-man's-switch for a scheduled job. The job pings a secret URL after every successful "
    "run; when no ping arrives within period + grace, the watchdog goes down and the account is alerted. It does NOT "
    "reach out and check anything: it is for cron jobs, backups, systemd timers and CI schedules, while an HTTP "
    "service the account already serves is checked with service_status instead. period and grace are in seconds, "
    "grace being a realistic worst-case run time (a nightly backup is typically period 86400, grace 3600). group is "
    "an optional free-form label that exists as soon as a watchdog names it. The response returns the ping URL and "
    "copy-ready integration instructions (integration_prompt) to follow on the job's machine or to hand verbatim to an "
    "agent there. Possession of the ping URL is the credential: keep it out of public repositories and logs.";

// Builds the text as a list of lines, then rewrites step 3 when cron is too coarse for the
// deadline. Name, period and deadline come from w, the watchdog as the Console returned it; job is
// free text and may be empty, in which case the text says "a scheduled job".
std::string watchdogGuidance(const std::string& job, const pingWords& p, const apiclient::Watchdog& w) {
  // Positions count here: index 12 is the heading of step 3 and index 13 its cron line, blank
  // lines included. A line added or removed above them means changing both numbers below.
  std::vector<std::string> lines = {
      fmt::format("Wire up a dead-man's-switch ping for my {} job ({}), monitored by a Halvane watchdog.",
                  strs::quote(w.Name), job.empty() ? "a scheduled job" : job),
      "",
      fmt::format("The watchdog expects one successful run every {} and alerts if no ping arrives for {}.",
                  humanDuration(w.Period), humanDuration(alertsAfterSeconds(w))),
      "",
      "Ping endpoints (possession of the URL is the credential - keep it out of public repos):",
      "- success (any HTTP GET/POST): " + curlSnippet(p.success),
      "- run started (optional, enables stall and duration tracking): " + curlSnippet(p.start),
      "- run failed (optional, alerts immediately instead of waiting out the timeout): " + curlSnippet(p.fail),
      "",
      "Task:",
      "1. Find the job on this machine (crontab, systemd timer, CI schedule, or script); if it does not exist yet, ask "
      "me what it should do and create it.",
      "2. Make it report to the watchdog: signal the start, ping success only when the job exits successfully, and "
      "ping fail otherwise.",
      "3. For cron, this wrapped one-liner is the preferred shape:",
      "   " + wrappedCronLine(p, w.Period),
      "4. Show me the changes before applying them.",
  };
  if (tooOftenForCron(w)) {
    // Overwriting index 12 and then erasing 13 turns the 15 lines into 14, and step 4 follows step
    // 3 directly with its number intact. Leaving the erase out would put a crontab line right
    // under the advice not to use cron.
    lines[12] = fmt::format(
        "3. Do not schedule it with cron: cron runs a job at most once a minute, and this watchdog alerts after {} of "
        "silence. Use a systemd timer or a loop that runs it more often.",
        humanDuration(alertsAfterSeconds(w)));
    lines.erase(lines.begin() + 13);
  }
  return strs::join(lines, "\n");
}

// Checks the input, makes the one creating call, then fills the reply from the returned w rather
// than from in, so the reply shows the values the Console answered with. The argument checks come
// before the call, so an argument rejected here creates nothing.
watchdogCreateOut create(const call& cl, const watchdogCreateIn& in) {
  std::string name(strs::trim(in.name));
  if (name.empty()) cl.fail("name is required.", "pass a short identifier, for example 'nightly-backup'");
  if (in.period <= 0) {
    cl.fail(fmt::format("period {} is not a number of seconds.", in.period),
            "pass how often a successful run is expected, in SECONDS: 3600 hourly, 86400 daily, 604800 weekly");
  }
  // Omitted gives 60, an explicit 0 stays 0, and a negative value such as -5 is refused just
  // below.
  int64_t grace = in.grace.value_or(kDefaultGrace);
  if (grace < 0) {
    cl.fail(fmt::format("grace {} is negative.", grace),
            "pass the extra slack before alerting, in SECONDS, for example 3600 for a job that can take up to an hour");
  }
  // Filled by position: period and grace are both int64_t, so swapping them would compile and
  // quietly create a watchdog with the wrong timing. A group of only spaces trims to an empty
  // string, the same as leaving it out.
  apiclient::WatchdogCreate req{name, in.period, grace, std::string(strs::trim(in.group))};
  apiclient::Watchdog w = cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).CreateWatchdog(cl.ctx, req); });

  // ping is the base for the rest: /start and /fail are appended to it for the URL fields, and
  // pingWordsOf derives from it the success, start and fail forms used in the command lines, along
  // with warnings of its own.
  std::string ping = pingURL(cl, w);
  pingWords words = pingWordsOf(ping);
  watchdogCreateOut out;
  out.id = w.ID;
  out.name = w.Name;
  out.group = w.Group;
  out.ping_url = ping;
  out.start_url = ping + "/start";
  out.fail_url = ping + "/fail";
  out.period = w.Period;
  out.grace = w.Grace;
  out.expected_every = humanDuration(w.Period);
  out.alerts_after = humanDuration(alertsAfterSeconds(w));
  // Cron cannot run a job more than once a minute: for a shorter deadline a
  // cron line would only take the watchdog down between runs.
  if (!tooOftenForCron(w)) out.cron_line = wrappedCronLine(words, w.Period);
  out.curl_snippet = curlSnippet(words.success);
  out.integration_prompt = watchdogGuidance(std::string(strs::trim(in.job)), words, w);
  // Reuses expected_every and alerts_after, and the steps below reuse curl_snippet, so those
  // fields have to be filled first.
  out.summary = fmt::format("Created watchdog {}. It expects a ping every {} and alerts after {} of silence. Nothing "
                            "pings it yet.",
                            strs::quote(w.Name), out.expected_every, out.alerts_after);
  out.next_steps = {
      "Wire the job on the machine that runs it: follow integration_prompt yourself there, or hand it verbatim to an "
      "agent running on that machine.",
      "Send one ping now to prove the URL is reachable from that machine: " + out.curl_snippet,
      "Then call watchdog_list and check this watchdog's display_status is \"up\" instead of \"new\"."};
  // This assignment replaces the whole list, so it has to come before the insert and the push_back
  // that add to it.
  out.warnings = reachabilityWarnings("the ping URL", ping);
  out.warnings.insert(out.warnings.end(), words.warnings.begin(), words.warnings.end());
  // Same test as for cron_line above: the field text promises that an empty cron_line is explained
  // in the warnings, so the two conditions have to match.
  if (tooOftenForCron(w)) {
    out.warnings.push_back(fmt::format(
        "cron runs a job at most once a minute, which is less often than this watchdog needs (it alerts after {} of "
        "silence), so cron_line is empty: a cron-scheduled job would take it down between runs. Run the job from a "
        "systemd timer or a loop, or raise period or grace with watchdog_update.",
        out.alerts_after));
  }
  return out;
}

}  // namespace

const toolSpec& watchdogCreateTool() {
  // Carries hint::none where the pause and resume tools carry hint::idempotent: every call that
  // passes the checks sends another create request.
  static const toolSpec t = bindTool<watchdogCreateIn, watchdogCreateOut>(
      {.name = "watchdog_create",
       .title = "Create a dead-man's-switch for a scheduled job",
       .hints = hint::none,
       .scope = "watchdogs:manage",
       .text = kText},
      create);
  return t;
}

}  // namespace mcpserver
