// The runner's task group: waiting for it means waiting for everything its
// tasks hold to be released too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../src/tasks.h"

namespace {

// Shared with the capture, so the test may look even if the capture is
// destroyed after the group.
struct Seen {
  std::atomic<bool> waiting{false};
  std::atomic<bool> released{false};
};

// A capture whose destruction takes a moment: it starts once the test is
// about to wait, and yields a while before it is done.
struct SlowToRelease {
  std::shared_ptr<Seen> seen;
  explicit SlowToRelease(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
  SlowToRelease(const SlowToRelease&) = delete;
  SlowToRelease& operator=(const SlowToRelease&) = delete;
  ~SlowToRelease() {
    while (!seen->waiting) std::this_thread::yield();
    for (int i = 0; i < 1000; i++) std::this_thread::yield();
    seen->released = true;
  }
};

TEST(TaskGroup, WaitReturnsOnceWhatTheTasksCapturedIsReleased) {
  for (int round = 0; round < 20; round++) {
    auto seen = std::make_shared<Seen>();
    forward::detail::TaskGroup tasks;
    // The task is the capture's only owner.
    tasks.go([held = std::make_shared<SlowToRelease>(seen)] {});
    seen->waiting = true;
    tasks.wait();
    ASSERT_TRUE(seen->released) << "round " << round;
  }
}

}  // namespace
