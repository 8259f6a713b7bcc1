// Shared pieces of the socket layer: the wait helper that lets another
// thread interrupt a blocked call, and errors worded as net errors usually
// are ("read tcp a->b: connection reset by peer").
#pragma once

#include <poll.h>

#include <mutex>
#include <string>
#include <vector>

#include "errs/error.h"
#include "mux/stream.h"
#include "netutil/socket.h"

namespace netutil {

// Waits for a socket to become ready while staying interruptible: wake()
// makes every thread currently waiting return Woken, so that it looks again
// at closing flags and deadlines. A caller takes a ticket before it looks
// at that state; a wake-up between the look and the wait then still counts.
// Tokens go only to threads that are waiting, so no backlog of wake-ups
// builds while nobody waits.
class Waiter {
public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  enum class Result { Ready, Timeout, Woken };
  uint64_t ticket();
  Result wait(int fd, short events, const mux::Deadline& d, uint64_t ticket);
  void wake();

private:
  int efd_;
  std::mutex mu_;
  int waiters_ = 0;
  uint64_t gen_ = 0;
};

// strerror's text as net errors spell it: lower case first letter.
std::string sysText(int err);

// "<op> <net> <addr>: <why>", tied to the matching stream sentinel.
errs::Error netError(const std::string& prefix, int err);
errs::Error timeoutError(const std::string& prefix);
errs::Error closedError(const std::string& prefix);

// Resolves host and port for a socket type; passive for binding.
std::vector<Addr> resolve(const std::string& host, const std::string& port, int socktype, bool passive);

// A bound (and for streams, listening) socket for "listen <network>
// <addr>"; bound receives the address the system gave it.
int bindSocket(const std::string& network, const std::string& addr, int socktype, Addr& bound);

// Whether a deadline has passed.
bool expired(const mux::Deadline& d);

}  // namespace netutil
