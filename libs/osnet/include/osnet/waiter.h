// Waiting for a socket to become ready while staying interruptible.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "stream/stream.h"

namespace osnet {

// wake() makes every thread currently waiting return Woken, so that it
// looks again at closing flags, deadlines and contexts. A caller takes a
// ticket before it looks at that state; a wake-up between the look and the
// wait then still counts. Tokens go only to threads that are waiting, so no
// backlog of wake-ups builds while nobody waits.
class Waiter {
public:
  Waiter();
  ~Waiter();
  // A waiter, or null when the system gives no descriptor for one (errno
  // says why): for callers that must not throw there.
  static std::unique_ptr<Waiter> tryMake();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  enum class Result { Ready, Timeout, Woken };
  uint64_t ticket();
  // fd < 0 waits for the wake-up or the deadline alone.
  Result wait(int fd, short events, const stream::Deadline& d, uint64_t ticket);
  void wake();

private:
  explicit Waiter(int efd) : efd_(efd) {}
  int efd_;
  std::mutex mu_;
  int waiters_ = 0;
  uint64_t gen_ = 0;
};

// Whether a deadline has passed.
bool expired(const stream::Deadline& d);

// Waits until fd is ready for events or the deadline passes (true when
// ready); no way to interrupt it but the deadline.
bool waitFD(int fd, short events, const stream::Deadline& d);

}  // namespace osnet
