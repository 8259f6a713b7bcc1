// Turns SIGINT and SIGTERM into the cancellation of one context.
#pragma once

#include "ctx/context.h"

namespace ctx {

// Blocks SIGINT and SIGTERM in the calling thread (call it before any other
// thread starts, so they all inherit the mask) and starts a thread that
// cancels the returned context on the first of them. A second signal ends the
// process at once with the conventional status 128+signal.
class SignalScope {
public:
  SignalScope();
  ~SignalScope();  // stops listening and restores the signal mask
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  const Context& context() const { return ctx_; }

private:
  Context ctx_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ctx
