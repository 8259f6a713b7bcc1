// Uptime monitors: active HTTP and TCP probes the Console runs on a
// schedule, and the log of their outages. (Not the service-uptime series of
// inventory.h, which the Console keeps for every app.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// The closed vocabularies, in the order messages join them.
inline const std::vector<std::string> uptimeKinds{"http", "tcp"};
inline const std::vector<std::string> uptimeOrigins{"edge", "daemon"};
inline const std::vector<std::string> uptimeHeadOps{"exists", "equals", "contains"};

// Seconds between probes.
inline constexpr int64_t uptimeMinInterval = 30, uptimeMaxInterval = 3600, uptimeDefaultInterval = 60;
inline constexpr size_t uptimeMaxHeaders = 5;

// One response-header check of an http monitor.
struct HeaderAssertion {
  std::string Name, Op, Value;
  static auto jsonFields() {
    using F = jsonio::Fields<HeaderAssertion>;
    return std::make_tuple(F::req("name", &HeaderAssertion::Name, "the response header's name"),
                           F::req("op", &HeaderAssertion::Op, "exists, equals or contains"),
                           F::omit("value", &HeaderAssertion::Value, "the value to compare, case-insensitively"));
  }
};

struct UptimeMonitor {
  int64_t ID = 0;
  std::string Name, Group, Kind, Origin, OriginDaemon, Target;
  int64_t Interval = 0;
  std::string Codes;
  std::vector<HeaderAssertion> Headers;
  bool Enabled = false, Paused = false;
  std::string Key;
  int64_t LastRunAt = 0, NextRunAt = 0;
  std::string LastState, LastDetail;
  int64_t LastLatencyMS = 0;
  int64_t LastCode = 0;
  int64_t StateSince = 0, CreatedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeMonitor>;
    return std::make_tuple(
        F::req("id", &UptimeMonitor::ID, "the monitor's numeric id"),
        F::req("name", &UptimeMonitor::Name, "short identifier"),
        F::omit("group", &UptimeMonitor::Group, "free-form display bucket"),
        F::req("kind", &UptimeMonitor::Kind, "http or tcp"), F::req("origin", &UptimeMonitor::Origin, "edge or daemon"),
        F::omit("origin_daemon", &UptimeMonitor::OriginDaemon, "the probing daemon's bare short name"),
        F::req("target", &UptimeMonitor::Target, "the URL or host:port"),
        F::req("interval", &UptimeMonitor::Interval, "seconds between probes"),
        F::omit("codes", &UptimeMonitor::Codes, "accepted HTTP status codes; empty accepts any parseable response"),
        F::omit("headers", &UptimeMonitor::Headers, "response-header checks"),
        F::req("enabled", &UptimeMonitor::Enabled), F::req("paused", &UptimeMonitor::Paused, "neither probes nor alerts"),
        F::req("key", &UptimeMonitor::Key, "the monitor's key at the Console"),
        F::req("last_run_at", &UptimeMonitor::LastRunAt, "unix seconds of the last probe"),
        F::req("next_run_at", &UptimeMonitor::NextRunAt, "unix seconds of the next probe; 0 means unscheduled"),
        F::req("last_state", &UptimeMonitor::LastState, "up, down, unknown or offline"),
        F::req("last_detail", &UptimeMonitor::LastDetail, "the last probe's status line or error"),
        F::req("last_latency_ms", &UptimeMonitor::LastLatencyMS, "the last probe's latency, milliseconds"),
        F::omit("last_code", &UptimeMonitor::LastCode, "the last probe's HTTP status"),
        F::req("state_since", &UptimeMonitor::StateSince, "unix seconds since which the state holds"),
        F::req("created_at", &UptimeMonitor::CreatedAt, "unix seconds of creation"));
  }
};

// The body of create and update: a field that is set is sent, even empty
// (which is how a value is cleared); an unset one is left out.
struct UptimeMonitorInput {
  std::optional<std::string> Name, Group, Kind, Origin, OriginDaemon, Target;
  std::optional<int64_t> Interval;
  std::optional<std::string> Codes;
  std::optional<std::vector<HeaderAssertion>> Headers;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeMonitorInput>;
    return std::make_tuple(F::omit("name", &UptimeMonitorInput::Name), F::omit("group", &UptimeMonitorInput::Group),
                           F::omit("kind", &UptimeMonitorInput::Kind), F::omit("origin", &UptimeMonitorInput::Origin),
                           F::omit("origin_daemon", &UptimeMonitorInput::OriginDaemon),
                           F::omit("target", &UptimeMonitorInput::Target),
                           F::omit("interval", &UptimeMonitorInput::Interval),
                           F::omit("codes", &UptimeMonitorInput::Codes),
                           F::omit("headers", &UptimeMonitorInput::Headers));
  }
  bool empty() const {
    return !Name && !Group && !Kind && !Origin && !OriginDaemon && !Target && !Interval && !Codes && !Headers;
  }
};

// One incident: a run of consecutive failed checks.
struct UptimeOutage {
  int64_t Start = 0;
  std::optional<int64_t> EndedAt;  // null while ongoing
  int64_t Duration = 0;            // measured to now while ongoing
  int64_t Checks = 0;
  bool Confirmed = false, Ongoing = false;
  std::string Detail;
  int64_t Code = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeOutage>;
    return std::make_tuple(F::req("start", &UptimeOutage::Start, "unix seconds of the first failed check"),
                           F::req("ended_at", &UptimeOutage::EndedAt, "unix seconds of recovery; null while ongoing"),
                           F::req("duration", &UptimeOutage::Duration, "seconds, measured to now while ongoing"),
                           F::req("checks", &UptimeOutage::Checks, "consecutive failed checks"),
                           F::req("confirmed", &UptimeOutage::Confirmed, "reached the alert threshold"),
                           F::req("ongoing", &UptimeOutage::Ongoing),
                           F::omit("detail", &UptimeOutage::Detail, "the first failing check's reason"),
                           F::omit("code", &UptimeOutage::Code, "the first failing check's HTTP status"));
  }
};

// Over the whole retained log, not one page.
struct UptimeOutageSummary {
  int64_t Total = 0, Confirmed = 0, Checks = 0, Downtime = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeOutageSummary>;
    return std::make_tuple(F::req("total", &UptimeOutageSummary::Total, "incidents"),
                           F::req("confirmed", &UptimeOutageSummary::Confirmed),
                           F::req("failed_checks", &UptimeOutageSummary::Checks),
                           F::req("downtime", &UptimeOutageSummary::Downtime, "seconds"));
  }
};

// One page of a monitor's outage log, newest first.
struct UptimeOutages {
  int64_t Now = 0;
  int64_t ConfirmThreshold = 0;
  UptimeOutageSummary Summary;
  std::vector<UptimeOutage> Outages;
  bool HasMore = false;
  int64_t NextBefore = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<UptimeOutages>;
    return std::make_tuple(F::req("now", &UptimeOutages::Now, "the Console's unix time"),
                           F::req("confirm_threshold", &UptimeOutages::ConfirmThreshold,
                                  "consecutive failures that confirm an incident"),
                           F::req("summary", &UptimeOutages::Summary), F::req("outages", &UptimeOutages::Outages),
                           F::req("has_more", &UptimeOutages::HasMore),
                           F::req("next_before", &UptimeOutages::NextBefore, "cursor for the next, older page; 0 when none"));
  }
};

// The incidents one page lists, and how many of them are confirmed.
struct UptimePageCount {
  int64_t Incidents = 0, Confirmed = 0;
};
UptimePageCount pageCount(const UptimeOutages& page);
// Whether the Console's summary can be the whole log this page is part of:
// it counts at least the incidents (and the confirmed ones) the page lists.
// When it cannot, one page says nothing about the totals either, since
// older pages may hold more.
bool summaryCoversPage(const UptimeOutages& page);

class UptimeAPI {
public:
  explicit UptimeAPI(const Client& c) : c_(&c) {}

  std::vector<UptimeMonitor> UptimeMonitors(const ctx::Context& c) const;
  UptimeMonitor CreateUptimeMonitor(const ctx::Context& c, const UptimeMonitorInput& in) const;
  UptimeMonitor UpdateUptimeMonitor(const ctx::Context& c, int64_t id, const UptimeMonitorInput& in) const;
  UptimeMonitor PauseUptimeMonitor(const ctx::Context& c, int64_t id) const;
  UptimeMonitor ResumeUptimeMonitor(const ctx::Context& c, int64_t id) const;
  void DeleteUptimeMonitor(const ctx::Context& c, int64_t id) const;
  // before and limit are sent only when above 0.
  apiclient::UptimeOutages UptimeOutages(const ctx::Context& c, int64_t id, int64_t before, int64_t limit) const;

private:
  const Client* c_;
};

}  // namespace apiclient
