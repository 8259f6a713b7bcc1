// The waits between dials: doubling to a ceiling, varied a little, and
// started over only after a session that stayed up a while.
#include <gtest/gtest.h>

#include "../src/backoff.h"

namespace {

using namespace std::chrono_literals;
using forward::detail::Backoff;

TEST(Backoff, StartsOverOnlyAfterASessionThatStayedUp) {
  ctx::Clock::time_point now{};
  Backoff b([&] { return now; });
  // Each wait is its base (1, 2, 4 ... 30 s) varied by a fifth at most.
  auto expectAround = [&](std::chrono::milliseconds base) {
    auto d = b.next();
    EXPECT_GE(d, base * 4 / 5) << base.count();
    EXPECT_LE(d, base * 6 / 5) << base.count();
  };
  b.up();
  expectAround(1s);  // the first session was lost
  expectAround(2s);  // an attempt failed
  // Sessions taken and dropped at once do not start the waits over.
  for (auto base : {4s, 8s, 16s, 30s, 30s}) {
    b.up();
    now += 29s;
    expectAround(base);
  }
  // One that stayed up long enough does.
  b.up();
  now += 30s;
  expectAround(1s);
  expectAround(2s);
}

}  // namespace
