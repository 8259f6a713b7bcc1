/*
 * Sleeps in poll until a descriptor is ready, a deadline passes or another thread calls wake. A
 * mutex guards a generation count, which exposes wakes that came before the sleep, and a count of
 * sleepers, which sizes the write to a semaphore eventfd. Callers take a ticket, test their own
 * condition, then wait with that ticket.
 */
#include "osnet/waiter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "osnet/errors.h"

namespace osnet {

namespace {

// poll's timeout for a deadline: -1 for none, 0 once it passed.
int pollTimeout(const stream::Deadline& d) {
  if (!d) return -1;
  auto left = *d - ctx::Clock::now();
  if (left <= ctx::Clock::duration::zero()) return 0;
  // Rounded up, since 300 microseconds cut to 0 ms would read as already expired.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

Waiter::Waiter() : efd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
  if (efd_ < 0) errs::raisef("eventfd: {}", sysText(errno));
}

Waiter::~Waiter() { ::close(efd_); }

std::unique_ptr<Waiter> Waiter::tryMake() {
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (efd < 0) return nullptr;
  return std::unique_ptr<Waiter>(new Waiter(efd));
}

uint64_t Waiter::ticket() {
  std::lock_guard lk(mu_);
  return gen_;
}

Waiter::Result Waiter::wait(int fd, short events, const stream::Deadline& d, uint64_t ticket) {
  int timeout = pollTimeout(d);
  if (timeout == 0) return Result::Timeout;
  {
    std::lock_guard lk(mu_);
    if (gen_ != ticket) return Result::Woken;
    ++waiters_;
  }
  pollfd p[2] = {{efd_, POLLIN, 0}, {fd, events, 0}};
  // With a negative fd only the eventfd is polled, so just a wake or the deadline ends the sleep.
  int rc = ::poll(p, fd >= 0 ? 2 : 1, timeout);
  {
    std::lock_guard lk(mu_);
    --waiters_;
  }
  if (rc > 0 && (p[0].revents & POLLIN)) {
    uint64_t v;
    (void)!::read(efd_, &v, sizeof v);
    return Result::Woken;
  }
  if (rc == 0) return Result::Timeout;
  // Ready, or interrupted by a signal: either way the caller tries again.
  return Result::Ready;
}

void Waiter::wake() {
  std::lock_guard lk(mu_);
  ++gen_;
  if (waiters_ == 0) return;
  // One unit per sleeper: with three waiting, 3 is added and each read takes 1.
  uint64_t v = static_cast<uint64_t>(waiters_);
  (void)!::write(efd_, &v, sizeof v);
}

bool expired(const stream::Deadline& d) { return d && ctx::Clock::now() >= *d; }

bool waitFD(int fd, short events, const stream::Deadline& d) {
  for (;;) {
    int timeout = pollTimeout(d);
    if (d && timeout == 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout);
    if (rc < 0) {
      // The timeout is worked out afresh, so signals do not extend the deadline.
      if (errno == EINTR) continue;
      errs::raisef("poll: {}", sysText(errno));
    }
    if (rc > 0) return true;
  }
}

}  // namespace osnet
