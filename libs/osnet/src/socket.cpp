/*
 * Opens non-blocking, close-on-exec sockets, either connected to a remote address or bound to a
 * local one. Both paths resolve the text to a list of addresses and try them in order; the first
 * success is returned as a descriptor the caller must close, and otherwise the last failure is
 * thrown. A dial also watches a context derived from the caller's, whose end wakes the waiter it
 * sleeps on.
 */
#include "osnet/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "osnet/errors.h"
#include "osnet/waiter.h"

namespace osnet {

int dialTCP(const ctx::Context& parent, const std::string& addr, std::optional<ctx::Clock::duration> limit) {
  parent.check();
  std::string host, port;
  splitHostPort(addr, host, port);
  if (port.empty()) errs::raisef("address {}: missing port in address", addr);
  ctx::Context c = limit ? ctx::withTimeout(parent, *limit) : ctx::withCancel(parent);
  // The caller's end is reported as it is; our own limit as an i/o timeout.
  auto ended = [&](const std::string& what) -> errs::Error {
    // The parent is asked first because its end also ends the derived context, which alone could
    // not tell a cancelled caller from an expired limit.
    if (parent.done()) return parent.err();
    return timeoutError(what);
  };

  std::vector<Addr> addrs;
  try {
    addrs = resolve(c, host.empty() ? "localhost" : host, port, SOCK_STREAM);
  } catch (const errs::Failure&) {
    if (c.done()) errs::raise(ended("lookup " + host));
    throw;
  }

  Waiter waiter;
  auto reg = c.onDone([&waiter] { waiter.wake(); });
  // Thrown as it stands only if the address list is empty; each failed attempt replaces it.
  errs::Error last = errs::Newf("dial tcp {}: no addresses", addr);
  for (const Addr& a : addrs) {
    std::string prefix = "dial tcp " + a.String();
    int fd = ::socket(a.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = netError(prefix + ": socket", errno);
      continue;
    }
    int err = ::connect(fd, a.sa(), a.len) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      for (;;) {
        // The ticket is taken before the context is tested. If the context ends between the test
        // and the wait, the generation has moved on and wait returns Woken instead of sleeping
        // through it.
        uint64_t ticket = waiter.ticket();
        if (c.done()) {
          ::close(fd);
          errs::raise(ended(prefix));
        }
        if (waiter.wait(fd, POLLOUT, std::nullopt, ticket) == Waiter::Result::Ready) break;
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      ::close(fd);
      last = netError(prefix + ": connect", err);
      // Once the context has ended, the remaining addresses are not tried.
      if (c.done()) errs::raise(ended(prefix));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  errs::raise(last);
}

namespace {

// A listening address: the IPv6 wildcard (taking IPv4 too) for an empty
// host, otherwise the first IPv4 result if any, as listeners usually pick.
std::vector<Addr> listenCandidates(const std::string& host, const std::string& port, int socktype) {
  std::vector<Addr> all = resolve(host, port, socktype, true);
  int first = host.empty() ? AF_INET6 : AF_INET;
  std::stable_partition(all.begin(), all.end(), [&](const Addr& a) { return a.family() == first; });
  return all;
}

}  // namespace

// Checks only the syntax and the port, without opening a socket, and words a failure as bindSocket
// does.
void checkListenAddr(const std::string& network, const std::string& addr) {
  std::string host, port;
  try {
    splitHostPort(addr, host, port);
    checkPort(port);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("listen " + network + " " + addr, f.error()));
  }
}

int bindSocket(const std::string& network, const std::string& addr, int socktype, Addr& bound) {
  std::string prefix = "listen " + network + " " + addr;
  std::string host, port;
  std::vector<Addr> cands;
  try {
    splitHostPort(addr, host, port);
    cands = listenCandidates(host, port, socktype);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(prefix, f.error()));
  }
  // Reported if there are no candidates at all.
  int lastErr = EADDRNOTAVAIL;
  const char* lastOp = "bind";
  for (const Addr& a : cands) {
    int fd = ::socket(a.family(), socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      lastErr = errno;
      lastOp = "socket";
      continue;
    }
    int one = 1, zero = 0;
    // Lets a listener take its port again while old connections linger in TIME_WAIT. Datagram
    // sockets go without it, as on Linux it could let two of them share a port.
    if (socktype == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a.family() == AF_INET6 && host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, a.sa(), a.len) != 0) {
      // Saved before close, which may change errno.
      lastErr = errno;
      lastOp = "bind";
      ::close(fd);
      continue;
    }
    if (socktype == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0) {
      lastErr = errno;
      lastOp = "listen";
      ::close(fd);
      continue;
    }
    // Read back from the socket, so a request for port 0 yields the port the kernel chose.
    bound = localAddrOf(fd);
    return fd;
  }
  errs::raise(netError(prefix + ": " + lastOp, lastErr));
}

void raiseFileLimit() {
  rlimit l{};
  // Nothing to do if the soft limit has already reached the hard one; a failure here is silently
  // ignored.
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace osnet
