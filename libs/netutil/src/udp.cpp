#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys.h"

namespace netutil {

namespace {

// What the socket may queue before the system drops datagrams: bursts of
// tens of MB/s overflow the usual couple of hundred KiB while the reader
// is busy, so ask for more, as QUIC stacks do. Past the system's ceiling
// only a privileged process gets it.
constexpr int kReceiveBuffer = 4 << 20;

void growReceiveBuffer(int fd) {
  int want = kReceiveBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int got = 0;
  socklen_t len = sizeof got;
  // The system reports twice what it grants (its bookkeeping included).
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got / 2 < want) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want);
  }
  // Each datagram read then says how many the system dropped so far.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
}

}  // namespace

UDPSocket::UDPSocket(int fd, Addr bound) try
    : fd_(fd), waiter_(std::make_unique<Waiter>()), bound_(bound), addr_(bound.String()) {
} catch (...) {
  ::close(fd);
}

UDPSocket::~UDPSocket() { ::close(fd_); }

std::shared_ptr<UDPSocket> UDPSocket::listen(const std::string& addr) {
  Addr bound;
  int fd = bindSocket("udp", addr, SOCK_DGRAM, bound);
  growReceiveBuffer(fd);
  return std::shared_ptr<UDPSocket>(new UDPSocket(fd, bound));
}

int UDPSocket::receiveBuffer() const {
  int got = 0;
  socklen_t len = sizeof got;
  ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &got, &len);
  return got / 2;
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
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr msg{};
    msg.msg_name = &from.ss;
    msg.msg_namelen = sizeof from.ss;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n >= 0) {
      from.len = msg.msg_namelen;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SO_RXQ_OVFL) {
          uint32_t dropped;
          std::memcpy(&dropped, CMSG_DATA(cm), sizeof dropped);
          drops_.store(dropped, std::memory_order_relaxed);
        }
      }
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
