/*
 * Turns uptime monitors from the Console into what the tools show, and turns tool arguments into
 * what the Console takes. A tool first resolves the user's reference to a full monitor record,
 * then works on that record and renders it as a row or as short phrases. The reachability warning
 * is worked out from origin, kind and target alone, so it needs no stored monitor. Nothing here
 * keeps state; the account's monitors are fetched anew on each resolve.
 */
#include "uptime_views.h"

#include <fmt/core.h>

#include "apiclient/lookup.h"
#include "strs/strs.h"

namespace mcpserver {

// A const pointer at namespace scope is private to its source file unless declared extern first,
// so the header's declaration must stay included above for other files to link to this.
const char* const kUptimeAbout =
    "An uptime monitor actively probes a target on a schedule and records whether it answered: use it to check that "
    "a website, API or TCP service is up. It is the opposite of a watchdog, which waits to be pinged by a job. It "
    "probes from the Halvane edge (public targets only, TLS verified) or from one of the user's own daemons (any "
    "host that daemon can reach, including private ones).";

// Fills everything but uptime_pct, which stays 0 until a caller sets it. The caller passes now, so
// the rows of one list can share a single reference time.
uptimeMonitorView uptimeRow(const apiclient::UptimeMonitor& m, TimePoint now) {
  uptimeMonitorView v;
  v.id = m.ID;
  v.name = m.Name;
  v.group = m.Group;
  v.kind = m.Kind;
  v.origin = m.Origin;
  v.origin_daemon = m.OriginDaemon;
  v.target = m.Target;
  v.interval = m.Interval;
  v.interval_human = humanDuration(m.Interval);
  v.codes = m.Codes;
  // Paused wins over the last result: a paused monitor last seen "down" shows "paused". Without
  // any result yet, the state is "unknown" rather than empty.
  v.state = m.Paused ? "paused" : m.LastState.empty() ? "unknown" : m.LastState;
  v.paused = m.Paused;
  v.last_detail = m.LastDetail;
  v.last_code = m.LastCode;
  v.next_run_at = m.NextRunAt;
  v.next_run_human = humanAgo(m.NextRunAt, now);
  v.status_args.monitor = m.Name;
  return v;
}

apiclient::UptimeMonitor resolveUptime(const call& cl, std::string_view refIn) {
  std::string ref(strs::trim(refIn));
  if (ref.empty()) cl.fail("monitor is required.", "pass the monitor's name or numeric id; call uptime_list to see both");
  auto monitors = cl.console([&] { return apiclient::UptimeAPI(cl.api()).UptimeMonitors(cl.ctx); });
  // findByRef returns a pointer into the local list, so the monitor is copied out before that list
  // is destroyed.
  if (const auto* m = apiclient::findByRef(monitors, ref)) return *m;
  std::vector<std::string> names;
  for (const auto& m : monitors) names.push_back(m.Name);
  // Must not return: the function has no value to give after this point.
  cl.fail(fmt::format("no uptime monitor named or numbered {} in this account.\n{}", strs::quote(ref),
                      names.empty() ? "this account has no uptime monitors at all"
                                    : "known monitors: " + strs::join(names, ", ")),
          "call uptime_list and copy a \"name\" or \"id\" value");
}

std::vector<apiclient::HeaderAssertion> toHeaderAssertions(const std::vector<headerArg>& args) {
  std::vector<apiclient::HeaderAssertion> out;
  for (const auto& a : args) {
    // Name and op are cleaned, so " Equals " becomes "equals"; the value is passed on exactly as
    // given, because spaces in it may be part of the comparison.
    out.push_back({std::string(strs::trim(a.name)), strs::toLower(strs::trim(a.op)), a.value});
  }
  return out;
}

std::string uptimeTargetHost(std::string_view kind, std::string_view target) {
  if (kind == "http") return urlHost(target);
  // Searches from the right, so a bracketed IPv6 host keeps its inner colons: "[::1]:443" gives
  // "[::1]" and "db:5432" gives "db". Without a colon, or with nothing before it, the whole target
  // is returned.
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(target);
  return std::string(target.substr(0, colon));
}

std::vector<std::string> uptimeEdgeReachabilityWarnings(std::string_view origin, std::string_view kind,
                                                        std::string_view target) {
  // A daemon may well reach private hosts, so only edge monitors are checked. The result is advice
  // in a list, empty when there is nothing to say; it does not stop the call.
  if (origin != "edge") return {};
  std::string host = uptimeTargetHost(kind, target);
  if (!privateHost(host)) return {};
  return {fmt::format("the target host {} is loopback or a private address, which the Halvane edge cannot reach. An "
                      "edge monitor can only probe public targets; probe from a daemon that can reach it instead.",
                      strs::quote(host))};
}

std::string probeText(const apiclient::UptimeMonitor& m) { return m.Kind + " " + m.Target; }

std::string originText(const apiclient::UptimeMonitor& m) {
  return m.Origin == "daemon" ? "daemon " + m.OriginDaemon : "the Halvane edge";
}

}  // namespace mcpserver
