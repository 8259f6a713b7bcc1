/*
 * Tracks jobs that must ping within a period plus grace, and records an outage when one falls
 * silent or reports failure. Nothing here runs on a timer: advanceOne compares the clock with
 * DeadlineBase, and ping, pause and advance call it to catch up. view and history only read, so a
 * deadline missed since the last catch-up shows up only after advance has run. An outage with an
 * end of 0 is still open and sits last in its list.
 */
#include "devconsole/watchdogs.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "errs/error.h"
#include "strs/strs.h"

namespace devconsole {

namespace {

void advanceOne(Dog& d, int64_t now) {
  if (d.paused() || d.FirstPing == 0 || d.down()) return;
  int64_t deadline = d.DeadlineBase + d.Period + d.Grace;
  if (now <= deadline) return;
  // The outage starts at the deadline, not when it was noticed: base 1000, period 3600 and grace
  // 300 give 4900, even if this runs at 9000.
  d.Outages.push_back({deadline, 0, d.RunStarted > 0 ? "down_stall" : "down_silent"});
}

std::string newToken() {
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::random_device rd;
  std::string t;
  // The alphabet has 32 characters, leaving out l, o, 0 and 1; the subtraction drops the
  // terminating null that sizeof counts.
  for (int i = 0; i < 22; ++i) t += alphabet[rd() % (sizeof alphabet - 1)];
  return t;
}

int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

std::optional<double> pct(int64_t up, int64_t down) {
  // No data gives no percentage and avoids a division by zero. Otherwise it rounds to two
  // decimals: 2 up and 1 down give 66.67.
  if (up + down == 0) return std::nullopt;
  return std::round(10000.0 * static_cast<double>(up) / static_cast<double>(up + down)) / 100;
}

}  // namespace

Dog* Watchdogs::find(int64_t id) {
  for (auto& d : List) {
    if (d.ID == id) return &d;
  }
  return nullptr;
}

Dog* Watchdogs::byToken(std::string_view token) {
  for (auto& d : List) {
    if (d.Token == token) return &d;
  }
  return nullptr;
}

Dog& Watchdogs::add(std::string name, std::string group, int64_t period, int64_t grace, int64_t now) {
  Dog d;
  d.ID = NextID++;
  d.Name = std::move(name);
  d.Group = std::move(group);
  d.Token = newToken();
  d.Period = period;
  d.Grace = grace;
  d.CreatedAt = now;
  d.DeadlineBase = now;
  List.push_back(std::move(d));
  return List.back();
}

void Watchdogs::advance(int64_t now) {
  for (auto& d : List) advanceOne(d, now);
}

void Watchdogs::ping(Dog& d, std::string_view kind, int64_t at) {
  // Must run before DeadlineBase moves, or a missed deadline would vanish. With a deadline of
  // 4900, a success at 6000 leaves an outage from 4900 to 6000.
  advanceOne(d, at);
  bool paused = d.paused();
  d.LastPing = at;
  if (d.FirstPing == 0) d.FirstPing = at;
  d.DeadlineBase = at;
  // A start restarts the wait, giving the run a full period and grace to finish, but does not
  // close an open outage.
  if (kind == "start") {
    d.RunStarted = at;
    d.LastStartedAt = at;
    return;
  }
  if (d.RunStarted > 0) {
    d.LastDuration = at - d.RunStarted;
    d.RunStarted = 0;
  }
  if (paused) return;
  if (kind == "fail") {
    if (!d.down()) d.Outages.push_back({at, 0, "down_fail"});
  } else if (d.down()) {
    d.Outages.back().End = at;
  }
}

void Watchdogs::pause(Dog& d, int64_t now) {
  // Records a deadline missed before the pause, which is then closed at now.
  advanceOne(d, now);
  if (d.paused()) return;
  if (d.down()) d.Outages.back().End = now;
  d.Paused.push_back({now, 0});
}

void Watchdogs::resume(Dog& d, int64_t now) {
  if (!d.paused()) return;
  d.Paused.back().To = now;
  // The wait begins afresh, so paused time never counts as silence.
  d.DeadlineBase = now;
}

apiclient::Watchdog Watchdogs::view(const Dog& d, int64_t now) const {
  apiclient::Watchdog w;
  w.ID = d.ID;
  w.Name = d.Name;
  w.Group = d.Group;
  w.Address = d.Token;
  w.Period = d.Period;
  w.Grace = d.Grace;
  w.LastPing = d.LastPing;
  w.CreatedAt = d.CreatedAt;
  w.PingURL = "/w/" + d.Token;
  w.LastStartedAt = d.LastStartedAt;
  if (d.LastDuration >= 0) w.LastDuration = d.LastDuration;
  if (d.FirstPing > 0) {
    w.LateAt = d.DeadlineBase + d.Period;
    w.DownAt = d.DeadlineBase + d.Period + d.Grace;
  }
  // The order matters: a down watchdog whose job has started again stays "down" until a success.
  if (d.FirstPing == 0) {
    w.Status = "new";
  } else if (d.down()) {
    w.Status = "down";
    w.DownSince = d.Outages.back().Start;
  } else if (d.RunStarted > 0) {
    w.Status = "started";
  } else if (now > d.DeadlineBase + d.Period) {
    w.Status = "late";
  } else {
    w.Status = "up";
  }
  w.DisplayStatus = d.paused() ? "paused" : w.Status;
  return w;
}

apiclient::WatchdogHistory Watchdogs::history(const Dog& d, std::string_view range, int64_t before,
                                              int64_t now) const {
  int64_t buckets = 0, width = 0;
  if (range == "day") {
    buckets = 24, width = 3600;
  } else if (range == "month") {
    buckets = 30, width = 86400;
  } else if (range == "quarter") {
    buckets = 13, width = 7 * 86400;
  } else {
    errs::raisef("unknown range {}: use day, month or quarter", strs::quote(range));
  }
  apiclient::WatchdogHistory h;
  h.Range = std::string(range);
  h.Now = now;
  h.BucketSeconds = width;
  int64_t start = now - buckets * width;

  // Time without data: before the first ping, and while paused.
  std::vector<Span> blank = d.Paused;
  blank.push_back({0, d.FirstPing == 0 ? now : d.FirstPing});
  for (auto& s : blank) {
    if (s.To == 0) s.To = now;
  }
  // Overlapping spans are merged so that no second counts twice: 0-500 and 300-700 become 0-700.
  std::sort(blank.begin(), blank.end(), [](const Span& a, const Span& b) { return a.From < b.From; });
  std::vector<Span> merged;
  for (const auto& s : blank) {
    if (!merged.empty() && s.From <= merged.back().To) {
      merged.back().To = std::max(merged.back().To, s.To);
    } else {
      merged.push_back(s);
    }
  }

  int64_t up = 0, down = 0;
  for (int64_t i = 0; i < buckets; ++i) {
    apiclient::HistoryBucket b;
    b.Start = start + i * width;
    b.End = b.Start + width;
    for (const auto& s : merged) b.NoData += overlap(b.Start, b.End, s.From, s.To);
    for (const auto& o : d.Outages) b.Down += overlap(b.Start, b.End, o.Start, o.End == 0 ? now : o.End);
    // In a 3600-second bucket, 600 without data and 300 down leave 2700 up, an uptime of 90.
    b.Up = std::max<int64_t>(0, width - b.NoData - b.Down);
    b.Uptime = pct(b.Up, b.Down);
    up += b.Up;
    down += b.Down;
    h.Buckets.push_back(b);
  }
  // Uses the summed seconds, so buckets with little data weigh little.
  h.Uptime = pct(up, down);

  constexpr size_t page = 50;
  for (auto it = d.Outages.rbegin(); it != d.Outages.rend(); ++it) {
    int64_t end = it->End == 0 ? now : it->End;
    if (end <= start && it->End != 0) continue;
    if (before > 0 && it->Start >= before) continue;
    // Reached only by a fifty-first match, which proves another page exists.
    if (h.Outages.size() == page) {
      h.HasMore = true;
      break;
    }
    apiclient::WatchdogOutage o;
    o.Start = it->Start;
    if (it->End != 0) o.EndedAt = it->End;
    o.Cause = it->Cause;
    o.Duration = end - it->Start;
    o.Ongoing = it->End == 0;
    h.Outages.push_back(o);
  }
  // The before test excludes an equal start, so the next page does not repeat this outage.
  if (h.HasMore) h.NextBefore = h.Outages.back().Start;
  return h;
}

}  // namespace devconsole
