// The emulator's uptime monitors. A monitor probes its target on a clock
// the tests move: what a probe finds is scripted per target (up, down with
// a cause, slow, a TLS or DNS failure), so every state a Console reports can
// be produced. Runs of failed checks become incidents, confirmed once they
// reach the confirm threshold; the checks feed the service-uptime series
// under the monitor's key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/inventory.h"
#include "apiclient/uptime.h"
#include "jsonio/record.h"

namespace devconsole {

struct Account;

// What probing a target finds from From on (until the next behaviour).
struct TargetBehaviour {
  int64_t From = 0;
  // up: it answers; down: it refuses the connection (Detail names the
  // error) or, with Code, answers that HTTP status; slow: it answers after
  // LatencyMS, past the probe timeout unless told less; tls: its
  // certificate fails verification; dns: its name does not resolve.
  std::string Result = "up";
  int64_t Code = 0;
  std::string Detail;
  int64_t LatencyMS = 0;
  std::map<std::string, std::string> Headers;  // response headers of an answer
  static auto jsonFields() {
    using F = jsonio::Fields<TargetBehaviour>;
    return std::make_tuple(F::req("from", &TargetBehaviour::From), F::req("result", &TargetBehaviour::Result),
                           F::omit("code", &TargetBehaviour::Code), F::omit("detail", &TargetBehaviour::Detail),
                           F::omit("latency_ms", &TargetBehaviour::LatencyMS),
                           F::omit("headers", &TargetBehaviour::Headers));
  }
};

// The script of one target, exactly as monitors name it; behaviours in time
// order. A target without a script answers 200 at once.
struct ProbeTarget {
  std::string Target;
  std::vector<TargetBehaviour> Script;
  static auto jsonFields() {
    using F = jsonio::Fields<ProbeTarget>;
    return std::make_tuple(F::req("target", &ProbeTarget::Target), F::req("script", &ProbeTarget::Script));
  }
};

// Checks made at From + k * Interval for k below Count.
struct CheckRun {
  int64_t From = 0, Interval = 0, Count = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<CheckRun>;
    return std::make_tuple(F::req("from", &CheckRun::From), F::req("interval", &CheckRun::Interval),
                           F::req("count", &CheckRun::Count));
  }
};

// A run of consecutive failed checks from Start until End (the recovering
// check, or the pause that stopped probing; 0 while ongoing).
struct Incident {
  int64_t Start = 0, End = 0, Checks = 0;
  std::string Detail;
  int64_t Code = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Incident>;
    return std::make_tuple(F::req("start", &Incident::Start), F::req("end", &Incident::End),
                           F::req("checks", &Incident::Checks), F::omit("detail", &Incident::Detail),
                           F::omit("code", &Incident::Code));
  }
};

struct Monitor {
  apiclient::UptimeMonitor Spec;  // as served; its state fields kept current
  std::vector<CheckRun> Runs;
  std::vector<Incident> Incidents;  // oldest first
  static auto jsonFields() {
    using F = jsonio::Fields<Monitor>;
    return std::make_tuple(F::req("monitor", &Monitor::Spec), F::omit("runs", &Monitor::Runs),
                           F::omit("incidents", &Monitor::Incidents));
  }
};

struct UptimeMonitors {
  int64_t ConfirmThreshold = 3;
  int64_t NextID = 1;
  std::vector<Monitor> Monitors;
  std::vector<ProbeTarget> Targets;

  static auto jsonFields() {
    using F = jsonio::Fields<UptimeMonitors>;
    return std::make_tuple(F::req("confirm_threshold", &UptimeMonitors::ConfirmThreshold),
                           F::req("next_id", &UptimeMonitors::NextID), F::req("monitors", &UptimeMonitors::Monitors),
                           F::req("targets", &UptimeMonitors::Targets));
  }

  Monitor* find(int64_t id);
  // Adds a monitor made from a checked input, created at now; its first
  // check is one interval away. Returns it.
  Monitor& add(const Account& a, apiclient::UptimeMonitor spec, int64_t now);
  // From at on, probing target finds b (replacing what was scripted from
  // then on).
  void script(std::string_view target, TargetBehaviour b);
  // Runs every check due by now, in time order per monitor.
  void advance(const Account& a, int64_t now);
  // Stops and restarts probing; an ongoing incident ends with the pause.
  void pause(Monitor& m, int64_t now);
  void resume(Monitor& m, int64_t now);
  // One page of a monitor's outage log, newest first.
  apiclient::UptimeOutages outages(const Monitor& m, int64_t now, int64_t before, int64_t limit) const;
  // The service-uptime samples of a monitor over [start, start + n * width).
  apiclient::UptimeService series(const Monitor& m, int64_t start, int64_t buckets, int64_t width) const;

private:
  const TargetBehaviour* behaviour(std::string_view target, int64_t at) const;
  void check(const Account& a, Monitor& m, int64_t at);
};

// The demo account's monitors: healthy, down on an answer that fails its
// checks, probed from a daemon that is offline, pointed at a private address
// from the edge, and paused, each with history up to now.
void seedDemoMonitors(Account& a, int64_t now);

}  // namespace devconsole
