/*
 * Opens outgoing TCP connections under a context and a time limit, and turns socket addresses into
 * text. dial splits the address, resolves the host, then tries the results one after another on
 * non-blocking sockets until one connects. Waits on a socket go through waitFD, which a Waker can
 * cut short: its eventfd turns the end of a context into something poll can see. The descriptor
 * dial returns stays non-blocking and is the caller's to close.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "mux/stream.h"
#include "strs/strs.h"
#include "tcp.h"

namespace mux::tcp {

namespace {

// Go-style error text: strerror starts lower case.
std::string sysText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

struct HostPort {
  std::string host, port;
};

// Splits at the last colon, so "[::1]:443" gives host "::1" and port "443". A bare "::1:443" is
// refused because its host part still holds colons. An empty host, as in ":443", passes; resolve
// fills it in.
HostPort splitHostPort(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) errs::raisef("address {}: missing port in address", addr);
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') errs::raisef("address {}: missing ']' in address", addr);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    errs::raisef("address {}: too many colons in address", addr);
  }
  if (port.empty()) errs::raisef("address {}: missing port in address", addr);
  return {host, port};
}

struct Resolved {
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lens;
};

// Copies each address out, since both callers free the list right afterwards. addrs and lens grow
// together, so one index serves both.
Resolved fromAddrinfo(const addrinfo* res) {
  Resolved r;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    r.addrs.push_back(ss);
    r.lens.push_back(ai->ai_addrlen);
  }
  return r;
}

// Name resolution cannot be interrupted, so it runs on its own thread and a
// caller that gives up leaves it to finish alone.
Resolved resolve(const ctx::Context& c, const HostPort& hp) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Takes only literal addresses and port numbers, so this call does no lookup. A service name
  // such as "https" fails here and goes on to the thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  std::string host = hp.host.empty() ? "127.0.0.1" : hp.host;
  addrinfo* res = nullptr;
  // Numeric and plain cases need no thread.
  if (getaddrinfo(host.c_str(), hp.port.c_str(), &hints, &res) == 0) {
    Resolved r = fromAddrinfo(res);
    freeaddrinfo(res);
    return r;
  }

  struct Job {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    Resolved out;
  };
  // Shared with the lookup thread and the context callback, so it outlives a caller that has
  // already given up.
  auto job = std::make_shared<Job>();
  hints.ai_flags = AI_ADDRCONFIG;
  std::thread([job, host, port = hp.port, hints] {
    addrinfo* r = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &r);
    std::lock_guard<std::mutex> g(job->mu);
    job->rc = rc;
    if (rc == 0) {
      job->out = fromAddrinfo(r);
      freeaddrinfo(r);
    }
    job->done = true;
    job->cv.notify_all();
  }).detach();

  // Taking the lock before notifying closes the gap between the caller's check of c.done() and its
  // going to sleep; without it the wake-up could be lost.
  auto reg = c.onDone([job] {
    std::lock_guard<std::mutex> g(job->mu);
    job->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(job->mu);
  job->cv.wait(lk, [&] { return job->done || c.done(); });
  if (!job->done) errs::raise(c.err());
  if (job->rc != 0) errs::raisef("lookup {}: {}", host, gai_strerror(job->rc));
  if (job->out.addrs.empty()) errs::raisef("lookup {}: no addresses", host);
  return std::move(job->out);
}

}  // namespace

std::string formatAddr(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(in6->sin6_port));
  }
  return "?";
}

Waker::Waker(const ctx::Context& c) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) errs::raisef("eventfd: {}", sysText(errno));
  // Nothing here reads the counter back, so after this write the eventfd stays readable and later
  // waits with the same waker end too.
  reg_ = c.onDone([fd = fd_] {
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
  });
}

Waker::~Waker() {
  reg_.reset();  // before the fd goes away
  ::close(fd_);
}

// True means poll reported something on fd, possibly an error or hang-up, so the caller must still
// check the outcome. False means the deadline passed or the waker fired; if both descriptors are
// ready, fd wins.
bool waitFD(int fd, short events, const Waker* waker, std::optional<ctx::Clock::time_point> deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {waker ? waker->fd() : -1, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      // Rounds up, so 0.3 ms left becomes a 1 ms poll instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - ctx::Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, INT32_MAX));
    }
    int rc = ::poll(p, waker ? 2 : 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      errs::raisef("poll: {}", sysText(errno));
    }
    if (rc == 0) continue;  // the deadline check above decides
    if (p[0].revents) return true;
    if (waker && p[1].revents) return false;
  }
}

int dial(const ctx::Context& parent, const std::string& addr, ctx::Clock::duration timeout) {
  if (parent.done()) errs::raise(parent.err());
  HostPort hp = splitHostPort(addr);
  // One limit covers the lookup and all connection attempts together; it does not start again for
  // the next address.
  ctx::Context c = ctx::withTimeout(parent, timeout);
  // The caller's end is reported as it is; our own limit as an i/o timeout.
  auto ended = [&](const std::string& what) -> errs::Error {
    if (parent.done()) return parent.err();
    return errs::Wrap(what, mux::ErrTimeout);
  };

  Resolved r;
  try {
    r = resolve(c, hp);
  } catch (const errs::Failure& f) {
    if (c.done()) errs::raise(ended(fmt::format("lookup {}", hp.host)));
    throw;
  }

  Waker waker(c);
  errs::Error last;
  for (size_t i = 0; i < r.addrs.size(); i++) {
    const auto* sa = reinterpret_cast<const sockaddr*>(&r.addrs[i]);
    std::string where = formatAddr(sa);
    int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errs::Newf("dial tcp {}: socket: {}", where, sysText(errno));
      continue;
    }
    int rc = ::connect(fd, sa, r.lens[i]);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      if (!waitFD(fd, POLLOUT, &waker, std::nullopt)) {
        ::close(fd);
        errs::raise(ended(fmt::format("dial tcp {}", where)));
      }
      // Writable only says the attempt is over. SO_ERROR tells how it ended, with 0 for connected.
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      ::close(fd);
      last = errs::Newf("dial tcp {}: connect: {}", where, sysText(err));
      if (c.done()) errs::raise(ended(fmt::format("dial tcp {}", where)));
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  // Reached when every address failed while time was left; only the last failure is reported.
  errs::raise(last);
}

}  // namespace mux::tcp
