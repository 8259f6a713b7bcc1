// Watchdogs: dead-man's switches for scheduled jobs. The Console hands out a
// secret ping URL, the job calls it, and silence past period + grace alerts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// Times in this record are unix seconds and spans are seconds, both plain integers, so nothing in
// the types stops a caller from mixing them up.
struct Watchdog {
  int64_t ID = 0;
  std::string Name, Group, Address;
  // The two add up to the silence that is tolerated: with Period 3600 and Grace 300, a job may
  // stay quiet for 3900 seconds after a ping before the alert.
  int64_t Period = 0, Grace = 0;
  std::string Status;
  // Test LastPing and DownSince for 0 before working out an age from them, or the result counts
  // from 1970.
  int64_t LastPing = 0, DownSince = 0, CreatedAt = 0;
  // PingURL may lack scheme and host, so it has to be joined to the Console's address before a job
  // can call it. Whoever holds it can report success for the job, so keep it out of logs.
  std::string DisplayStatus, PingURL;
  int64_t LateAt = 0, DownAt = 0, LastStartedAt = 0;
  // Optional, so that a run with no known duration stays distinct from one that took 0 seconds.
  std::optional<int64_t> LastDuration;
  // The quoted names are the wire format and the member pointers tie them to the struct: a member
  // can be renamed freely, a quoted name only together with the Console.
  static auto jsonFields() {
    using F = jsonio::Fields<Watchdog>;
    return std::make_tuple(
        F::req("id", &Watchdog::ID), F::req("name", &Watchdog::Name), F::omit("group", &Watchdog::Group),
        F::req("address", &Watchdog::Address), F::req("period", &Watchdog::Period, "seconds between successful runs"),
        F::req("grace", &Watchdog::Grace, "extra slack before alerting, seconds"), F::req("status", &Watchdog::Status),
        F::req("last_ping", &Watchdog::LastPing, "unix seconds; 0 = never pinged"),
        F::req("down_since", &Watchdog::DownSince, "start of the current outage; 0 when not down"),
        F::req("created_at", &Watchdog::CreatedAt),
        F::req("display_status", &Watchdog::DisplayStatus, "new, up, started, late, down or paused"),
        F::req("ping_url", &Watchdog::PingURL, "the success ping URL, possibly relative to the Console"),
        F::req("late_at", &Watchdog::LateAt), F::req("down_at", &Watchdog::DownAt),
        F::omit("last_started_at", &Watchdog::LastStartedAt), F::omit("last_duration", &Watchdog::LastDuration));
  }
};

// Holds just what the caller chooses; the id, address and ping URL come back in the Watchdog that
// CreateWatchdog returns.
struct WatchdogCreate {
  std::string Name;
  int64_t Period = 0, Grace = 0;
  // A plain string is enough here, unlike in WatchdogPatch: a new watchdog has no earlier group to
  // keep, so empty simply means no group.
  std::string Group;
  static auto jsonFields() {
    using F = jsonio::Fields<WatchdogCreate>;
    return std::make_tuple(F::req("name", &WatchdogCreate::Name), F::req("period", &WatchdogCreate::Period),
                           F::req("grace", &WatchdogCreate::Grace), F::omit("group", &WatchdogCreate::Group));
  }
};

// Only the fields being changed are sent; a present empty group ungroups.
struct WatchdogPatch {
  std::optional<std::string> Name;
  // A Grace set to 0 is a real change that removes the slack, while an unset Grace leaves the
  // stored value as it is.
  std::optional<int64_t> Period, Grace;
  std::optional<std::string> Group;
  static auto jsonFields() {
    using F = jsonio::Fields<WatchdogPatch>;
    return std::make_tuple(F::omit("name", &WatchdogPatch::Name), F::omit("period", &WatchdogPatch::Period),
                           F::omit("grace", &WatchdogPatch::Grace), F::omit("group", &WatchdogPatch::Group));
  }
};

struct HistoryBucket {
  int64_t Start = 0, End = 0;
  int64_t Up = 0, Down = 0, NoData = 0;
  // Absent is not the same as 0: show it as no figure, not as a total outage.
  std::optional<double> Uptime;
  static auto jsonFields() {
    using F = jsonio::Fields<HistoryBucket>;
    return std::make_tuple(F::req("start", &HistoryBucket::Start), F::req("end", &HistoryBucket::End),
                           F::req("up", &HistoryBucket::Up), F::req("down", &HistoryBucket::Down),
                           F::req("nodata", &HistoryBucket::NoData), F::req("uptime", &HistoryBucket::Uptime));
  }
};

struct WatchdogOutage {
  int64_t Start = 0;
  std::optional<int64_t> EndedAt;  // null while ongoing
  std::string Cause;               // down_silent, down_fail, down_stall or unknown
  int64_t Duration = 0;
  // Check EndedAt before dereferencing it, since an ongoing outage has none and reading an empty
  // optional is undefined behaviour.
  bool Ongoing = false;
  static auto jsonFields() {
    using F = jsonio::Fields<WatchdogOutage>;
    return std::make_tuple(F::req("start", &WatchdogOutage::Start), F::req("ended_at", &WatchdogOutage::EndedAt),
                           F::req("cause", &WatchdogOutage::Cause), F::req("duration", &WatchdogOutage::Duration),
                           F::req("ongoing", &WatchdogOutage::Ongoing));
  }
};

// Joins two views of one watchdog: a series of time buckets for the range, and a page of the
// outage log with its own cursor.
struct WatchdogHistory {
  std::string Range;
  int64_t Now = 0, BucketSeconds = 0;
  std::vector<HistoryBucket> Buckets;
  std::optional<double> Uptime;
  std::vector<WatchdogOutage> Outages;  // most recent first
  bool HasMore = false;
  // Pass this as before to WatchdogHistory to get older outages, and only while HasMore is true: a
  // before of 0 is not sent, so a loop that ignores HasMore would fetch the first page again.
  int64_t NextBefore = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<WatchdogHistory>;
    return std::make_tuple(F::req("range", &WatchdogHistory::Range), F::req("now", &WatchdogHistory::Now),
                           F::req("bucket_seconds", &WatchdogHistory::BucketSeconds),
                           F::req("buckets", &WatchdogHistory::Buckets), F::req("uptime", &WatchdogHistory::Uptime),
                           F::req("outages", &WatchdogHistory::Outages), F::req("has_more", &WatchdogHistory::HasMore),
                           F::req("next_before", &WatchdogHistory::NextBefore));
  }
};

// The method WatchdogHistory hides the struct of the same name inside this class, which is why its
// return type is written with apiclient:: in front.
class WatchdogsAPI {
public:
  // Keeps the address of c and takes no ownership, so the Client must outlive this object; a
  // temporary would bind to the parameter and leave the pointer dangling.
  explicit WatchdogsAPI(const Client& c) : c_(&c) {}

  std::vector<Watchdog> Watchdogs(const ctx::Context& c) const;
  Watchdog CreateWatchdog(const ctx::Context& c, const WatchdogCreate& req) const;
  Watchdog UpdateWatchdog(const ctx::Context& c, int64_t id, const WatchdogPatch& patch) const;
  Watchdog PauseWatchdog(const ctx::Context& c, int64_t id) const;
  Watchdog ResumeWatchdog(const ctx::Context& c, int64_t id) const;
  void DeleteWatchdog(const ctx::Context& c, int64_t id) const;
  // range is sent when not empty, before when above 0.
  apiclient::WatchdogHistory WatchdogHistory(const ctx::Context& c, int64_t id, std::string_view range,
                                             int64_t before = 0) const;

private:
  const Client* c_;
};

}  // namespace apiclient
