/*
 * Carries signals to a context through one thread that sits in sigwait. The signals are blocked
 * before that thread starts, so it inherits the mask and a signal stays pending until sigwait
 * takes it.
 */
#include "ctx/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ctx {

struct SignalScope::Impl {
  sigset_t set{};
  sigset_t old{};
  std::thread th;
};

SignalScope::SignalScope() : ctx_(withCancel(background())), impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, SIGUSR2);  // our own wake-up to stop the thread
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->old);
  Context c = ctx_;
  sigset_t set = impl_->set;
  impl_->th = std::thread([c, set] {
    bool first = true;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGUSR2) return;
      if (first) {
        first = false;
        c.cancel();
        continue;
      }
      _exit(128 + sig);
    }
  });
}

SignalScope::~SignalScope() {
  pthread_kill(impl_->th.native_handle(), SIGUSR2);
  impl_->th.join();
  // Comes after the join, so the old mask returns once the listener has gone.
  pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

}  // namespace ctx
