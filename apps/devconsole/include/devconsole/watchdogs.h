// The emulator's watchdogs: each waits for pings on its secret URL (success,
// start, fail) and goes down when the clock passes period + grace after the
// last one (down_silent, or down_stall while a started run is open) or when
// the job pings /fail (down_fail). Tests move the clock and ping, through
// the URL or directly, to produce every state and outage cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/watchdogs.h"
#include "jsonio/record.h"

namespace devconsole {

// [From, To); To 0 while still open.
struct Span {
  int64_t From = 0, To = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Span>;
    return std::make_tuple(F::req("from", &Span::From), F::req("to", &Span::To));
  }
};

struct DogOutage {
  int64_t Start = 0, End = 0;  // End 0 while ongoing
  std::string Cause;           // down_silent, down_fail or down_stall
  static auto jsonFields() {
    using F = jsonio::Fields<DogOutage>;
    return std::make_tuple(F::req("start", &DogOutage::Start), F::req("end", &DogOutage::End),
                           F::req("cause", &DogOutage::Cause));
  }
};

struct Dog {
  int64_t ID = 0;
  std::string Name, Group, Token;
  int64_t Period = 0, Grace = 0, CreatedAt = 0;
  int64_t FirstPing = 0, LastPing = 0;
  // The silence is measured from here: the last ping, or the resume if
  // that came later.
  int64_t DeadlineBase = 0;
  int64_t RunStarted = 0;  // the open run's start ping; 0 when none
  int64_t LastStartedAt = 0, LastDuration = -1;
  std::vector<Span> Paused;
  std::vector<DogOutage> Outages;  // oldest first

  bool paused() const { return !Paused.empty() && Paused.back().To == 0; }
  bool down() const { return !Outages.empty() && Outages.back().End == 0; }

  static auto jsonFields() {
    using F = jsonio::Fields<Dog>;
    return std::make_tuple(
        F::req("id", &Dog::ID), F::req("name", &Dog::Name), F::omit("group", &Dog::Group), F::req("token", &Dog::Token),
        F::req("period", &Dog::Period), F::req("grace", &Dog::Grace), F::req("created_at", &Dog::CreatedAt),
        F::req("first_ping", &Dog::FirstPing), F::req("last_ping", &Dog::LastPing),
        F::req("deadline_base", &Dog::DeadlineBase), F::req("run_started", &Dog::RunStarted),
        F::req("last_started_at", &Dog::LastStartedAt), F::req("last_duration", &Dog::LastDuration),
        F::omit("paused", &Dog::Paused), F::omit("outages", &Dog::Outages));
  }
};

struct Watchdogs {
  int64_t NextID = 1;
  std::vector<Dog> List;

  static auto jsonFields() {
    using F = jsonio::Fields<Watchdogs>;
    return std::make_tuple(F::req("next_id", &Watchdogs::NextID), F::req("list", &Watchdogs::List));
  }

  Dog* find(int64_t id);
  Dog* byToken(std::string_view token);
  // A new watchdog, never pinged, with a fresh secret token.
  Dog& add(std::string name, std::string group, int64_t period, int64_t grace, int64_t now);
  // Deadlines passed by now become outages.
  void advance(int64_t now);
  // A ping of kind success, start or fail at at (after catching up to it).
  void ping(Dog& d, std::string_view kind, int64_t at);
  void pause(Dog& d, int64_t now);
  void resume(Dog& d, int64_t now);
  // The record as the Console serves it at now.
  apiclient::Watchdog view(const Dog& d, int64_t now) const;
  // The history of range day, month or quarter (others throw) up to now;
  // outages that started at or after before (when above 0) are left out.
  apiclient::WatchdogHistory history(const Dog& d, std::string_view range, int64_t before, int64_t now) const;
};

// The demo account's watchdogs: up, silent, failed, stalled, never pinged
// and paused, each with pings up to now.
void seedDemoWatchdogs(Watchdogs& w, int64_t now);

}  // namespace devconsole
