#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "sys.h"

namespace netutil {

namespace {

void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) errs::raisef("fcntl: {}", sysText(errno));
}

// The descriptor is ours even when setting up the rest fails (its waiter
// needs a descriptor of its own, which may be the one too many).
std::unique_ptr<Waiter> waiterFor(int fd) {
  try {
    return std::make_unique<Waiter>();
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

TCPConn::TCPConn(int fd) : TCPConn(fd, waiterFor(fd)) {}

TCPConn::TCPConn(int fd, std::unique_ptr<Waiter> waiter) try : fd_(fd), waiter_(std::move(waiter)) {
  setNonBlocking(fd_);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (osnet::Addr a = osnet::localAddrOf(fd_); a.len) local_ = a.String();
  if (osnet::Addr a = osnet::peerAddrOf(fd_); a.len) remote_ = a.String();
} catch (...) {
  ::close(fd);
}

TCPConn::~TCPConn() { ::close(fd_); }

void TCPConn::fail(const char* op, int err) const {
  std::string prefix = std::string(op) + " tcp " + local_ + "->" + remote_;
  // After Close the socket is shut down, and whatever the system says about
  // that is really the close.
  if (err == 0 || closed_) errs::raise(closedError(prefix));
  errs::raise(netError(prefix, err));
}

void TCPConn::await(const char* op, short events, const stream::Deadline& d, uint64_t ticket) {
  if (waiter_->wait(fd_, events, d, ticket) == Waiter::Result::Timeout && expired(d)) {
    errs::raise(timeoutError(std::string(op) + " tcp " + local_ + "->" + remote_));
  }
}

size_t TCPConn::Read(std::span<std::byte> buf) {
  for (;;) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) fail("read", 0);
    stream::Deadline d;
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
    stream::Deadline d;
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

void TCPConn::SetReadDeadline(stream::Deadline d) {
  {
    std::lock_guard lk(mu_);
    readDeadline_ = d;
  }
  waiter_->wake();
}

void TCPConn::SetWriteDeadline(stream::Deadline d) {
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

// Dissociating a connected TCP socket makes the system send a reset, and
// unlike a close with a zero linger it keeps the descriptor, which a
// thread inside Read or Write may still hold.
void TCPConn::Abort() {
  if (closed_.exchange(true)) return;
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  if (::connect(fd_, &unspec, sizeof unspec) != 0) ::shutdown(fd_, SHUT_RDWR);
  waiter_->wake();
}

std::shared_ptr<TCPConn> dialTCP(const ctx::Context& c, const std::string& addr) {
  return std::make_shared<TCPConn>(osnet::dialTCP(c, addr));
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

std::shared_ptr<TCPConn> TCPListener::tryAccept(errs::Error& err) {
  err = {};
  for (;;) {
    if (closed_) {
      err = closedError("accept tcp " + addr_);
      return nullptr;
    }
    calls_.fetch_add(1, std::memory_order_relaxed);
    // What a connection needs besides its socket is made first: out of
    // descriptors, the connection then stays in the backlog rather than
    // being taken and dropped.
    if (!spare_ && !(spare_ = Waiter::tryMake())) {
      err = netError("accept tcp " + addr_, errno);
      return nullptr;
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::make_shared<TCPConn>(fd, std::move(spare_));
    switch (errno) {
      case EAGAIN:
#if EAGAIN != EWOULDBLOCK
      case EWOULDBLOCK:
#endif
        return nullptr;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;
      default:
        err = closed_ ? closedError("accept tcp " + addr_) : netError("accept tcp " + addr_, errno);
        return nullptr;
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
