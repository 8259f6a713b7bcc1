#include "ctx/context.h"
#include "ctx/deadlines.h"
#include "ctx/signals.h"

#include <signal.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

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

// A cancel runs its callbacks on its own thread while their owners may be
// unregistering them: once reset returns, the callback must neither run
// later nor still be running, or it touches what its owner has freed.
TEST(Context, UnregisteringDuringACancelOnAnotherThread) {
  ctx::Context c = ctx::withCancel(ctx::background());
  std::promise<void> firstStarted, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstFinished{false}, secondRan{false};
  std::optional<ctx::Registration> first, second;
  first.emplace(c.onDone([&] {
    firstStarted.set_value();
    released.wait();
    firstFinished = true;
  }));
  second.emplace(c.onDone([&] { secondRan = true; }));

  std::thread canceller([&] { c.cancel(); });
  firstStarted.get_future().wait();
  // Not started yet: unregistered now, it never runs.
  second.reset();
  // Running: unregistering waits until it has returned.
  std::atomic<bool> resetReturned{false};
  bool finishedWhenReset = false;
  std::thread resetter([&] {
    first.reset();
    finishedWhenReset = firstFinished;
    resetReturned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(resetReturned);
  release.set_value();
  resetter.join();
  canceller.join();
  EXPECT_TRUE(finishedWhenReset);
  EXPECT_FALSE(secondRan);
}

TEST(Context, CallbackMayDropItsOwnRegistration) {
  ctx::Context c = ctx::withCancel(ctx::background());
  std::optional<ctx::Registration> self;
  bool ran = false;
  self.emplace(c.onDone([&] {
    self.reset();
    ran = true;
  }));
  c.cancel();  // must not wait for itself
  EXPECT_TRUE(ran);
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

// A relay opens one short-lived context with a long timeout per connection:
// each must be forgotten when it goes, not held until its deadline.
TEST(Context, DestroyedContextsLeaveNoPendingDeadline) {
  ctx::Context root = ctx::withCancel(ctx::background());
  const size_t before = ctx::pendingDeadlines();
  {
    std::vector<ctx::Context> live;
    for (int i = 0; i < 1000; i++) live.push_back(ctx::withTimeout(root, 1h + i * 1ms));
    // Equal deadlines share a key: dropping one must keep the others.
    for (int i = 0; i < 10; i++) live.push_back(ctx::withDeadline(root, live[0].deadline().value()));
    EXPECT_EQ(ctx::pendingDeadlines(), before + 1010);
    live.erase(live.begin() + 1000);
    EXPECT_EQ(ctx::pendingDeadlines(), before + 1009);
    live.back().cancel();
    EXPECT_FALSE(live[1000].done());
  }
  EXPECT_EQ(ctx::pendingDeadlines(), before);
  // Deadlines still fire after entries were dropped around them.
  ctx::Context soon = ctx::withTimeout(root, 1ms);
  soon.wait();
  EXPECT_TRUE(errs::is(soon.err(), ctx::DeadlineExceeded));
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
