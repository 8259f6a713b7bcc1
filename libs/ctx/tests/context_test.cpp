#include "ctx/context.h"
#include "ctx/signals.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(Context, CancelPropagatesToChildrenNotParents) {
  ctx::Context root = ctx::background();
  ctx::Context a = ctx::withCancel(root);
  ctx::Context b = ctx::withCancel(a);
  ctx::Context sibling = ctx::withCancel(root);
  a.cancel();
  EXPECT_TRUE(a.done());
  EXPECT_TRUE(b.done());
  EXPECT_TRUE(errs::is(b.err(), ctx::Canceled));
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());
  EXPECT_FALSE(sibling.err());
}

TEST(Context, FirstCauseWinsAndCallbacksRunOnce) {
  ctx::Context c = ctx::withCancel(ctx::background());
  int calls = 0;
  auto reg = c.onDone([&] { ++calls; });
  errs::Error why = errs::New("session lost");
  c.cancel(why);
  c.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(c.err().same(why));
  // Registering on an ended context runs at once.
  auto late = c.onDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
  ctx::Context c = ctx::withCancel(ctx::background());
  bool ran = false;
  {
    auto reg = c.onDone([&] { ran = true; });
  }
  c.cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, DeadlineCancelsAndWakesSleepers) {
  ctx::Context c = ctx::withTimeout(ctx::background(), 50ms);
  auto t0 = ctx::Clock::now();
  EXPECT_FALSE(c.sleep(10s));
  EXPECT_LT(ctx::Clock::now() - t0, 5s);
  EXPECT_TRUE(errs::is(c.err(), ctx::DeadlineExceeded));
  // A child cannot extend its parent's deadline.
  ctx::Context p = ctx::withTimeout(ctx::background(), 1h);
  ctx::Context ch = ctx::withTimeout(p, 2h);
  EXPECT_EQ(ch.deadline(), p.deadline());
  EXPECT_TRUE(ctx::withTimeout(ctx::background(), -1s).done());
}

TEST(Context, CancelFromAnotherThreadWakesWait) {
  ctx::Context c = ctx::withCancel(ctx::background());
  std::thread t([c] {
    std::this_thread::sleep_for(20ms);
    c.cancel();
  });
  EXPECT_FALSE(c.sleep(10s));
  c.wait();
  t.join();
  EXPECT_TRUE(c.done());
}

TEST(Context, CheckThrowsTheError) {
  ctx::Context c = ctx::withCancel(ctx::background());
  EXPECT_NO_THROW(c.check());
  c.cancel();
  EXPECT_THROW(c.check(), errs::Failure);
}

TEST(Signals, SigtermCancelsTheScopeContext) {
  ctx::SignalScope scope;
  kill(getpid(), SIGTERM);
  EXPECT_FALSE(scope.context().sleep(10s));
  EXPECT_TRUE(errs::is(scope.context().err(), ctx::Canceled));
}

}  // namespace
