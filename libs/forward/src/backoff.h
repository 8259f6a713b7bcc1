// The wait between attempts to dial the Console again.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "ctx/context.h"

namespace forward::detail {

// 1 s doubling to 30 s, each varied by up to a fifth either way so that
// many clients do not come back in step. Only a session that stayed up a
// while starts the waits over: a Console that takes each session and drops
// it at once is not dialed again every second.
class Backoff {
public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kMax{30000};
  static constexpr std::chrono::seconds kSteady{30};

  explicit Backoff(std::function<ctx::Clock::time_point()> now = ctx::Clock::now) : now_(std::move(now)) {}

  // A session is up.
  void up() { upAt_ = now_(); }
  // The wait before the next attempt, the session being lost or the last
  // attempt failed.
  std::chrono::milliseconds next();

private:
  std::function<ctx::Clock::time_point()> now_;
  std::optional<ctx::Clock::time_point> upAt_;
  std::chrono::milliseconds base_ = kFirst;
  std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace forward::detail
