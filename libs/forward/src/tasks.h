// The runner's background tasks: a group that Run waits for on its way out,
// so no task outlives the state it shares, and the session-error queue.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "ctx/context.h"
#include "errs/error.h"

namespace forward::detail {

class TaskGroup {
public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait(); }

  // Runs f on a thread of its own. f must not throw.
  void go(std::function<void()> f);
  // Blocks until every task started so far has returned and released what
  // it captured.
  void wait();

private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// Holds the first error a session task reports; never blocks a sender.
class ErrorQueue {
public:
  void put(errs::Error e);
  // Waits for an error or the end of c; the error, or nothing when c ended
  // first.
  std::optional<errs::Error> wait(const ctx::Context& c);

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<errs::Error> first_;
};

}  // namespace forward::detail
