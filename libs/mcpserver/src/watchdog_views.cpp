#include "watchdog_views.h"

#include <fmt/core.h>

#include <limits>

#include "apiclient/client.h"
#include "apiclient/lookup.h"
#include "strs/strs.h"

namespace mcpserver {

int64_t alertsAfterSeconds(const apiclient::Watchdog& w) {
  int64_t sum = 0;
  if (__builtin_add_overflow(w.Period, w.Grace, &sum)) {
    return w.Period > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

bool tooOftenForCron(const apiclient::Watchdog& w) { return alertsAfterSeconds(w) < 60; }

std::string pingURL(const call& cl, const apiclient::Watchdog& w) { return absolutize(cl.api().Base(), w.PingURL); }

const char* const kPingURLHidden =
    "hidden in read-only mode: this URL is a credential, and anyone holding it can mark the job healthy. See it in "
    "the Console web UI, or restart this MCP server without -read-only.";

namespace {
constexpr std::string_view kPingPlaceholder = "PING_URL";
}  // namespace

watchdogView watchdogRow(const call& cl, const apiclient::Watchdog& w) {
  watchdogView v;
  v.id = w.ID;
  v.name = w.Name;
  v.group = w.Group;
  v.display_status = w.DisplayStatus;
  v.period = w.Period;
  v.grace = w.Grace;
  v.expected_every = humanDuration(w.Period);
  v.alerts_after = humanDuration(alertsAfterSeconds(w));
  v.last_ping = w.LastPing;
  v.last_ping_human = humanAgo(w.LastPing, cl.now);
  v.down_since = w.DownSince;
  v.ping_url = cl.s.readOnly() ? std::string(kPingURLHidden) : pingURL(cl, w);
  v.troubleshoot_args.watchdog = w.Name;
  return v;
}

apiclient::Watchdog resolveWatchdog(const call& cl, std::string_view refIn) {
  std::string ref(strs::trim(refIn));
  if (ref.empty()) cl.fail("watchdog is required.", "pass the watchdog's name or numeric id; call watchdog_list to see both");
  auto list = cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).Watchdogs(cl.ctx); });
  if (const auto* w = apiclient::findByRef(list, ref)) return *w;
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w.Name);
  cl.fail(fmt::format("no watchdog named or numbered {} in this account.\n{}", strs::quote(ref),
                      names.empty() ? "this account has no watchdogs at all" : "known watchdogs: " + strs::join(names, ", ")),
          "call watchdog_list and copy a \"name\" or \"id\" value");
}

pingWords pingWordsFor(const call& cl, const watchdogView& row) {
  if (!cl.s.readOnly()) return pingWordsOf(row.ping_url);
  std::string p(kPingPlaceholder);
  return {p, p + "/start", p + "/fail", {}};
}

pingWords pingWordsOf(std::string_view ping) {
  constexpr std::string_view placeholder = kPingPlaceholder;
  pastedURL p = pasteURL("the ping URL", ping, placeholder);
  pingWords w;
  w.warnings = p.warnings;
  w.success = p.word;
  // The suffixes never need quoting; a quoted or missing URL takes them
  // inside its own word.
  std::string base(p.word == placeholder ? placeholder : ping);
  w.start = p.word == placeholder ? base + "/start" : shellWord(base + "/start");
  w.fail = p.word == placeholder ? base + "/fail" : shellWord(base + "/fail");
  return w;
}

std::string curlSnippet(const std::string& word) { return "curl -fsS " + word; }

std::string wrappedCronLine(const pingWords& p, int64_t period) {
  std::string command = fmt::format("curl -fsS {}; if /path/to/job; then curl -fsS {}; else curl -fsS {}; fi", p.start,
                                    p.success, p.fail);
  // cron turns an unescaped % into a line break.
  std::string escaped;
  for (char c : command) {
    if (c == '%') escaped += '\\';
    escaped += c;
  }
  return cronEvery(period) + " " + escaped;
}

}  // namespace mcpserver
