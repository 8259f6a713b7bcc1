#include "tasks.h"

#include <thread>

namespace forward::detail {

void TaskGroup::go(std::function<void()> f) {
  {
    std::lock_guard g(mu_);
    running_++;
  }
  try {
    std::thread([this, f = std::move(f)]() mutable {
      f();
      // What the task holds (a session, a listener) goes before wait()
      // can return, so none of it is torn down beside the code that
      // waited, or beside the process's exit.
      f = nullptr;
      std::lock_guard g(mu_);
      if (--running_ == 0) cv_.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard g(mu_);
    running_--;
    throw;
  }
}

void TaskGroup::wait() {
  std::unique_lock g(mu_);
  cv_.wait(g, [&] { return running_ == 0; });
}

void ErrorQueue::put(errs::Error e) {
  std::lock_guard g(mu_);
  if (!first_) first_ = std::move(e);
  cv_.notify_all();
}

std::optional<errs::Error> ErrorQueue::wait(const ctx::Context& c) {
  auto reg = c.onDone([this] {
    std::lock_guard g(mu_);
    cv_.notify_all();
  });
  std::unique_lock g(mu_);
  cv_.wait(g, [&] { return first_.has_value() || c.done(); });
  // The end of the context wins a tie: ctrl-c is never reported as a
  // session failure that the closing session caused.
  if (c.done()) return std::nullopt;
  return first_;
}

}  // namespace forward::detail
