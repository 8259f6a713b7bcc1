/*
 * Holds the helpers that blocking socket calls build on. A Waiter lets one thread block on a
 * socket while another can interrupt it: the caller takes a ticket, checks its own state, tries
 * the operation, and passes the ticket to wait if it would block. The remaining functions word
 * system failures, wrap some of them around mux sentinels, and resolve names to addresses.
 */
#include "sys.h"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace netutil {

// In semaphore mode each read takes one from the count, so a wake that writes 3 releases three
// waiters.
Waiter::Waiter() : efd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
  if (efd_ < 0) errs::raisef("eventfd: {}", sysText(errno));
}

Waiter::~Waiter() { ::close(efd_); }

uint64_t Waiter::ticket() {
  std::lock_guard lk(mu_);
  return gen_;
}

Waiter::Result Waiter::wait(int fd, short events, const mux::Deadline& d, uint64_t ticket) {
  int timeout = -1;
  if (d) {
    auto left = *d - ctx::Clock::now();
    if (left <= ctx::Clock::duration::zero()) return Result::Timeout;
    // Rounded up so the poll does not end just short of the deadline. The INT_MAX cap, about 24.8
    // days, can yield Timeout before a distant deadline, so callers confirm with expired.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  {
    std::lock_guard lk(mu_);
    // Checked and counted under one lock: a wake either came earlier and changed gen_, or sees
    // this waiter and writes for it.
    if (gen_ != ticket) return Result::Woken;
    ++waiters_;
  }
  pollfd p[2] = {{fd, events, 0}, {efd_, POLLIN, 0}};
  int rc = ::poll(p, 2, timeout);
  {
    std::lock_guard lk(mu_);
    --waiters_;
  }
  if (rc > 0 && (p[1].revents & POLLIN)) {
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
  // The new generation already turns back older tickets; a write with nobody waiting would cut a
  // later wait short.
  if (waiters_ == 0) return;
  uint64_t v = static_cast<uint64_t>(waiters_);
  (void)!::write(efd_, &v, sizeof v);
}

std::string sysText(int err) {
  std::string s = std::strerror(err);
  // A second capital marks an acronym, which keeps its case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

errs::Error netError(const std::string& prefix, int err) {
  std::string msg = prefix + ": " + sysText(err);
  if (err == ECONNRESET || err == EPIPE || err == ECONNABORTED) return errs::Error::wrap(msg, mux::ErrReset);
  if (err == ETIMEDOUT) return errs::Error::wrap(msg, mux::ErrTimeout);
  return errs::New(msg);
}

errs::Error timeoutError(const std::string& prefix) {
  return errs::Error::wrap(prefix + ": i/o timeout", mux::ErrTimeout);
}

errs::Error closedError(const std::string& prefix) {
  return errs::Error::wrap(prefix + ": use of closed network connection", mux::ErrClosed);
}

std::vector<Addr> resolve(const std::string& host, const std::string& port, int socktype, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  // With an empty host, AI_PASSIVE gives the wildcard address to bind; without it the result is
  // loopback.
  hints.ai_flags = AI_ADDRCONFIG | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? sysText(errno) : gai_strerror(rc);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    errs::raisef("lookup {}: {}", host.empty() ? port : host, why);
  }
  std::vector<Addr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) out.push_back(Addr::fromSockaddr(ai->ai_addr, ai->ai_addrlen));
  ::freeaddrinfo(res);
  return out;
}

bool expired(const mux::Deadline& d) { return d && ctx::Clock::now() >= *d; }

}  // namespace netutil
