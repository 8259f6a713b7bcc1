#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "sys.h"

namespace netutil {

namespace {

std::string sockName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return "";
  return Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len).String();
}

void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) errs::raisef("fcntl: {}", sysText(errno));
}

// A listening address: the IPv6 wildcard (taking IPv4 too) for an empty
// host, otherwise the first IPv4 result if any, as listeners usually pick.
std::vector<Addr> listenCandidates(const std::string& host, const std::string& port, int socktype) {
  std::vector<Addr> all = resolve(host, port, socktype, true);
  if (host.empty()) {
    std::stable_partition(all.begin(), all.end(), [](const Addr& a) { return a.ss.ss_family == AF_INET6; });
    return all;
  }
  std::stable_partition(all.begin(), all.end(), [](const Addr& a) { return a.ss.ss_family == AF_INET; });
  return all;
}

}  // namespace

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
  int lastErr = EADDRNOTAVAIL;
  const char* lastOp = "bind";
  for (const Addr& a : cands) {
    int fd = ::socket(a.ss.ss_family, socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      lastErr = errno;
      lastOp = "socket";
      continue;
    }
    int one = 1, zero = 0;
    if (socktype == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a.ss.ss_family == AF_INET6 && host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0) {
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
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    bound = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return fd;
  }
  errs::raise(netError(prefix + ": " + lastOp, lastErr));
}

TCPConn::TCPConn(int fd) : fd_(fd), waiter_(std::make_unique<Waiter>()) {
  setNonBlocking(fd_);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  local_ = sockName(fd_, false);
  remote_ = sockName(fd_, true);
}

TCPConn::~TCPConn() { ::close(fd_); }

void TCPConn::fail(const char* op, int err) const {
  std::string prefix = std::string(op) + " tcp " + local_ + "->" + remote_;
  // After Close the socket is shut down, and whatever the system says about
  // that is really the close.
  if (err == 0 || closed_) errs::raise(closedError(prefix));
  errs::raise(netError(prefix, err));
}

void TCPConn::await(const char* op, short events, const mux::Deadline& d, uint64_t ticket) {
  if (waiter_->wait(fd_, events, d, ticket) == Waiter::Result::Timeout && expired(d)) {
    errs::raise(timeoutError(std::string(op) + " tcp " + local_ + "->" + remote_));
  }
}

size_t TCPConn::Read(std::span<std::byte> buf) {
  for (;;) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) fail("read", 0);
    mux::Deadline d;
    {
      std::lock_guard lk(mu_);
      d = readDeadline_;
    }
    if (expired(d)) errs::raise(timeoutError("read tcp " + local_ + "->" + remote_));
    if (buf.empty()) return 0;
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) {
      // Close shuts the socket down, which reads as an end of stream:
      // report it as the close it is.
      if (n == 0 && closed_) fail("read", 0);
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("read", errno);
    await("read", POLLIN, d, ticket);
  }
}

void TCPConn::Write(std::span<const std::byte> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) fail("write", 0);
    mux::Deadline d;
    {
      std::lock_guard lk(mu_);
      d = writeDeadline_;
    }
    if (expired(d)) errs::raise(timeoutError("write tcp " + local_ + "->" + remote_));
    ssize_t n = ::send(fd_, buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("write", errno);
    await("write", POLLOUT, d, ticket);
  }
}

void TCPConn::SetReadDeadline(mux::Deadline d) {
  {
    std::lock_guard lk(mu_);
    readDeadline_ = d;
  }
  waiter_->wake();
}

void TCPConn::SetWriteDeadline(mux::Deadline d) {
  {
    std::lock_guard lk(mu_);
    writeDeadline_ = d;
  }
  waiter_->wake();
}

void TCPConn::CloseWrite() {
  if (closed_) fail("close", 0);
  if (::shutdown(fd_, SHUT_WR) != 0) fail("close", errno);
}

// The descriptor stays open until the last owner lets go, so a thread still
// inside Read or Write never meets a reused descriptor number; shutting the
// socket down is what ends the connection and wakes them.
void TCPConn::Close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  waiter_->wake();
}

std::shared_ptr<TCPConn> dialTCP(const ctx::Context& c, const std::string& addr) {
  std::string prefix = "dial tcp " + addr;
  std::string host, port;
  std::vector<Addr> cands;
  try {
    splitHostPort(addr, host, port);
    cands = resolve(host.empty() ? "localhost" : host, port, SOCK_STREAM, false);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(prefix, f.error()));
  }
  Waiter w;
  auto reg = c.onDone([&w] { w.wake(); });
  errs::Error last = errs::New(prefix + ": no addresses");
  for (const Addr& a : cands) {
    int fd = ::socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      last = netError(prefix + ": socket", errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0) err = errno;
    if (err == EINPROGRESS) {
      // Wait for the handshake, giving way to the context.
      for (;;) {
        uint64_t ticket = w.ticket();
        if (c.done()) {
          ::close(fd);
          errs::raise(errs::Wrap(prefix, c.err()));
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) break;
        w.wait(fd, POLLOUT, std::nullopt, ticket);
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      ::close(fd);
      last = netError(prefix + ": connect", err);
      continue;
    }
    return std::make_shared<TCPConn>(fd);
  }
  errs::raise(last);
}

TCPListener::TCPListener(int fd, std::string addr)
    : fd_(fd), waiter_(std::make_unique<Waiter>()), addr_(std::move(addr)) {}

TCPListener::~TCPListener() { ::close(fd_); }

std::shared_ptr<TCPListener> TCPListener::listen(const std::string& addr) {
  Addr bound;
  int fd = bindSocket("tcp", addr, SOCK_STREAM, bound);
  return std::shared_ptr<TCPListener>(new TCPListener(fd, bound.String()));
}

std::shared_ptr<TCPConn> TCPListener::accept(const ctx::Context& c) {
  auto reg = c.onDone([this] { waiter_->wake(); });
  for (;;) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) errs::raise(closedError("accept tcp " + addr_));
    if (c.done()) errs::raise(c.err());
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::make_shared<TCPConn>(fd);
    switch (errno) {
      case EAGAIN:
#if EAGAIN != EWOULDBLOCK
      case EWOULDBLOCK:
#endif
        waiter_->wait(fd_, POLLIN, std::nullopt, ticket);
        continue;
      // The client gave up before we took the connection: not our failure.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;
      default:
        if (closed_) errs::raise(closedError("accept tcp " + addr_));
        errs::raise(netError("accept tcp " + addr_, errno));
    }
  }
}

void TCPListener::Close() {
  if (closed_.exchange(true)) return;
  // Wakes a blocked accept; the descriptor itself goes with the object.
  ::shutdown(fd_, SHUT_RDWR);
  waiter_->wake();
}

}  // namespace netutil
