// What the watchdog tools share: the watchdog as they show it, resolving a
// watchdog argument, and the ping URL put into shell snippets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/watchdogs.h"
#include "mcpserver/outcome.h"
#include "tool.h"

namespace mcpserver {

struct troubleshootArgs {
  std::string watchdog;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<troubleshootArgs>::req("watchdog", &troubleshootArgs::watchdog));
  }
};

struct watchdogView {
  int64_t id = 0;
  std::string name, group, display_status;
  int64_t period = 0, grace = 0;
  std::string expected_every, alerts_after;
  int64_t last_ping = 0;
  std::string last_ping_human;
  int64_t down_since = 0;
  std::string ping_url;
  troubleshootArgs troubleshoot_args;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogView>;
    using V = watchdogView;
    return std::make_tuple(
        F::req("id", &V::id), F::req("name", &V::name),
        F::omit("group", &V::group, "free-form display group; absent when the watchdog is ungrouped"),
        F::req("display_status", &V::display_status, "new, up, started, late, down or paused"),
        F::req("period", &V::period), F::req("grace", &V::grace), F::req("expected_every", &V::expected_every),
        F::req("alerts_after", &V::alerts_after),
        F::req("last_ping", &V::last_ping, "unix seconds; 0 means it has never been pinged"),
        F::req("last_ping_human", &V::last_ping_human),
        F::omit("down_since", &V::down_since, "unix seconds the current outage started; 0 when not down"),
        F::req("ping_url", &V::ping_url,
               "absolute; this URL is the credential. In read-only mode it is withheld and this holds a note saying "
               "so"),
        F::req("troubleshoot_args", &V::troubleshoot_args, "pass verbatim to watchdog_troubleshoot"));
  }
};

// The result of the tools that change one watchdog.
struct watchdogOut : Outcome {
  watchdogView watchdog;
  static auto jsonFields() {
    return std::tuple_cat(std::make_tuple(jsonio::Fields<watchdogOut>::req("watchdog", &watchdogOut::watchdog)),
                          outcomeFields<watchdogOut>());
  }
};

inline constexpr const char* kWatchdogArg = "the watchdog's name or numeric id, from watchdog_list";

// The arguments of the tools that name one watchdog and nothing else.
struct watchdogRefIn {
  std::string watchdog;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<watchdogRefIn>::req("watchdog", &watchdogRefIn::watchdog, kWatchdogArg));
  }
};

// Period plus grace: the silence after which the watchdog alerts. The
// Console's numbers can be anything; a sum past the largest number of
// seconds is that largest number rather than a wrapped-around one.
int64_t alertsAfterSeconds(const apiclient::Watchdog& w);
// True when cron, whose runs are at least a minute apart, cannot run a job
// often enough for the watchdog: its period plus grace is under a minute.
bool tooOftenForCron(const apiclient::Watchdog& w);

// The ping URL made absolute on the Console the client talks to.
std::string pingURL(const call& cl, const apiclient::Watchdog& w);
// What stands in a row's ping_url in read-only mode: whoever holds the URL
// can mark the job healthy, so a read-only server withholds it.
extern const char* const kPingURLHidden;
watchdogView watchdogRow(const call& cl, const apiclient::Watchdog& w);
// The watchdog whose id (a decimal ref) or else exact name is ref, or the
// tool's argument error listing the known names.
apiclient::Watchdog resolveWatchdog(const call& cl, std::string_view ref);

// The success, start and fail ping URLs as shell words, with the warnings
// of a URL that is not plain.
struct pingWords {
  std::string success, start, fail;
  std::vector<std::string> warnings;
};
pingWords pingWordsOf(std::string_view ping);
// pingWordsOf the row's URL; in read-only mode the placeholder words, with
// no warnings, since the URL is withheld.
pingWords pingWordsFor(const call& cl, const watchdogView& row);
// "curl -fsS <url>".
std::string curlSnippet(const std::string& word);
// The crontab line that runs the job at the period, signals its start,
// and pings success or fail by its exit status.
std::string wrappedCronLine(const pingWords& p, int64_t period);

}  // namespace mcpserver
