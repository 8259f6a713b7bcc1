// What the uptime tools share: the monitor as they show it, resolving a
// monitor argument, header-check arguments, the edge reachability warning
// and the paragraph their descriptions open with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/uptime.h"
#include "mcpserver/outcome.h"
#include "tool.h"

namespace mcpserver {

// The paragraph the create, list, update, status and outages descriptions
// share.
extern const char* const kUptimeAbout;

struct uptimeStatusArgs {
  std::string monitor;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<uptimeStatusArgs>::req("monitor", &uptimeStatusArgs::monitor));
  }
};

struct uptimeMonitorView {
  int64_t id = 0;
  std::string name, group, kind, origin, origin_daemon, target;
  int64_t interval = 0;
  std::string interval_human, codes, state;
  bool paused = false;
  std::string last_detail;
  int64_t last_code = 0, next_run_at = 0;
  std::string next_run_human;
  double uptime_pct = 0;
  uptimeStatusArgs status_args;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeMonitorView>;
    using V = uptimeMonitorView;
    return std::make_tuple(
        F::req("id", &V::id), F::req("name", &V::name),
        F::omit("group", &V::group, "free-form display group; absent when the monitor is ungrouped"),
        F::req("kind", &V::kind, "http or tcp"), F::req("origin", &V::origin, "edge or daemon"),
        F::omit("origin_daemon", &V::origin_daemon, "the probing daemon's bare name, for a daemon origin"),
        F::req("target", &V::target), F::req("interval", &V::interval, "seconds between probes"),
        F::req("interval_human", &V::interval_human), F::omit("codes", &V::codes),
        F::req("state", &V::state, "up, down, unknown or offline"), F::req("paused", &V::paused),
        F::omit("last_detail", &V::last_detail, "the last probe's status line or error"),
        F::omit("last_code", &V::last_code),
        F::req("next_run_at", &V::next_run_at, "unix seconds of the next scheduled probe; 0 means unscheduled"),
        F::req("next_run_human", &V::next_run_human),
        F::omit("uptime_pct", &V::uptime_pct, "24-hour uptime percentage; 0 when not computed"),
        F::req("status_args", &V::status_args, "pass verbatim to uptime_status"));
  }
};

// The result of the tools that change one monitor.
struct uptimeOut : Outcome {
  uptimeMonitorView monitor;
  static auto jsonFields() {
    return std::tuple_cat(std::make_tuple(jsonio::Fields<uptimeOut>::req("monitor", &uptimeOut::monitor)),
                          outcomeFields<uptimeOut>());
  }
};

struct headerArg {
  std::string name, op, value;
  static auto jsonFields() {
    using F = jsonio::Fields<headerArg>;
    return std::make_tuple(F::req("name", &headerArg::name, "response header name, e.g. 'Content-Type'"),
                           F::req("op", &headerArg::op, "exists, equals or contains"),
                           F::omit("value", &headerArg::value,
                                   "value to compare (case-insensitive); omit for the exists op"));
  }
};

// The monitor argument of a tool that takes one, for its description.
inline constexpr const char* kMonitorArg = "the monitor's name or numeric id, from uptime_list";

// The arguments of the tools that name one monitor and nothing else.
struct uptimeRefIn {
  std::string monitor;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<uptimeRefIn>::req("monitor", &uptimeRefIn::monitor, kMonitorArg));
  }
};

uptimeMonitorView uptimeRow(const apiclient::UptimeMonitor& m, TimePoint now);
// The monitor whose id (a decimal ref) or else exact name is ref, or the
// tool's argument error listing the known names.
apiclient::UptimeMonitor resolveUptime(const call& cl, std::string_view ref);
std::vector<apiclient::HeaderAssertion> toHeaderAssertions(const std::vector<headerArg>& args);
// The host an edge probe would reach: the URL's for http, the part before
// the last colon of host:port otherwise.
std::string uptimeTargetHost(std::string_view kind, std::string_view target);
// One warning when an edge monitor points at a host only a private network
// reaches.
std::vector<std::string> uptimeEdgeReachabilityWarnings(std::string_view origin, std::string_view kind,
                                                        std::string_view target);
// "http https://x" or "tcp db:5432"; "daemon vm1" or "the Halvane edge".
std::string probeText(const apiclient::UptimeMonitor& m);
std::string originText(const apiclient::UptimeMonitor& m);

}  // namespace mcpserver
