/*
 * Provides the default time source for the idle logic: one process-wide clock, made on first use
 * and shared by every caller, whose waits can end early with their context.
 */
#include "netutil/udp_serve.h"

namespace netutil {

namespace {

class SystemClock final : public Clock {
public:
  ctx::Clock::time_point now() override { return ctx::Clock::now(); }
  bool sleepUntil(const ctx::Context& c, ctx::Clock::time_point t) override {
    auto left = t - ctx::Clock::now();
    if (left <= ctx::Clock::duration::zero()) return !c.done();
    return c.sleep(left);
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace netutil
