// Cancellation contexts: a tree of cancellable scopes with optional
// deadlines. Every blocking wait in the program takes one and wakes when it
// is cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "errs/error.h"

namespace ctx {

using Clock = std::chrono::steady_clock;

// Sentinels for the two ways a context ends on its own.
extern const errs::Error Canceled;          // "context canceled"
extern const errs::Error DeadlineExceeded;  // "context deadline exceeded"

struct State;

// Unregisters a cancellation callback when destroyed. Once reset returns
// the callback will not run, and is not running on another thread, so it
// may touch what the registering code owns.
class Registration {
public:
  Registration() = default;
  Registration(std::weak_ptr<State> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  Registration(Registration&& o) noexcept { *this = std::move(o); }
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }
  void reset();

private:
  std::weak_ptr<State> s_;
  uint64_t id_ = 0;
};

class Context {
public:
  // A context that is never cancelled.
  Context();

  bool done() const;
  // Why the context ended (Canceled, DeadlineExceeded or the cause given to
  // cancel); an empty error while it runs.
  errs::Error err() const;
  std::optional<Clock::time_point> deadline() const;

  // Cancels this context and every context derived from it. The first
  // cancellation wins; later ones do nothing.
  void cancel(errs::Error cause = Canceled) const;

  // Runs f once when the context ends, at once if it already has. f runs on
  // the cancelling thread and must not block (unregistering it waits for it).
  Registration onDone(std::function<void()> f) const;

  // Sleeps for d unless the context ends first; true when the full time
  // passed.
  bool sleep(Clock::duration d) const;
  // Blocks until the context ends.
  void wait() const;

  // Throws the context's error when it has ended.
  void check() const;

  const std::shared_ptr<State>& state() const { return s_; }

private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
  friend Context withCancel(const Context&);
  friend Context withDeadline(const Context&, Clock::time_point);
};

Context background();
Context withCancel(const Context& parent);
Context withDeadline(const Context& parent, Clock::time_point when);
Context withTimeout(const Context& parent, Clock::duration d);

}  // namespace ctx
