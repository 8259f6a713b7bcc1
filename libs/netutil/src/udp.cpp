#include <unistd.h>

#include <cerrno>

#include "sys.h"

namespace netutil {

UDPSocket::UDPSocket(int fd, Addr bound)
    : fd_(fd), waiter_(std::make_unique<Waiter>()), bound_(bound), addr_(bound.String()) {}

UDPSocket::~UDPSocket() { ::close(fd_); }

std::shared_ptr<UDPSocket> UDPSocket::listen(const std::string& addr) {
  Addr bound;
  int fd = bindSocket("udp", addr, SOCK_DGRAM, bound);
  return std::shared_ptr<UDPSocket>(new UDPSocket(fd, bound));
}

size_t UDPSocket::readFrom(std::span<std::byte> buf, Addr& from) {
  for (;;) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) errs::raise(closedError("read udp " + addr_));
    stream::Deadline d;
    {
      std::lock_guard lk(mu_);
      d = readDeadline_;
    }
    if (expired(d)) errs::raise(timeoutError("read udp " + addr_));
    from = Addr{};
    from.len = sizeof from.ss;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from.ss), &from.len);
    if (n >= 0) {
      if (closed_) continue;
      return static_cast<size_t>(n);
    }
    // Errors queued by earlier sends (a port unreachable) belong to no
    // reader: skip them.
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) errs::raise(netError("read udp " + addr_, errno));
    waiter_->wait(fd_, POLLIN, d, ticket);
  }
}

void UDPSocket::writeTo(std::span<const std::byte> buf, const Addr& to) {
  for (;;) {
    uint64_t ticket = waiter_->ticket();
    if (closed_) errs::raise(closedError("write udp " + addr_ + "->" + to.String()));
    ssize_t n = ::sendto(fd_, buf.data(), buf.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.ss), to.len);
    if (n >= 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      errs::raise(netError("write udp " + addr_ + "->" + to.String(), errno));
    }
    waiter_->wait(fd_, POLLOUT, std::nullopt, ticket);
  }
}

void UDPSocket::setReadDeadline(stream::Deadline d) {
  {
    std::lock_guard lk(mu_);
    readDeadline_ = d;
  }
  waiter_->wake();
}

// As with TCP, the descriptor outlives Close so that a thread still in a
// call never meets a reused number; the flag and the wake-up end its wait.
void UDPSocket::Close() {
  if (closed_.exchange(true)) return;
  waiter_->wake();
}

}  // namespace netutil
