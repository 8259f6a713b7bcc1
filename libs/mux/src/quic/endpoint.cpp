#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "conn.h"

namespace mux::quic {

uint64_t monoNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

EndpointCore::~EndpointCore() {
  if (fd >= 0) ::close(fd);
  if (evfd >= 0) ::close(evfd);
}

void EndpointCore::wake() {
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing to do on failure.
  [[maybe_unused]] ssize_t n = ::write(evfd, &one, sizeof one);
}

bool EndpointCore::send(const SockAddr& to, const uint8_t* data, size_t len, errs::Error& err) {
  for (;;) {
    ssize_t n = connected ? ::send(fd, data, len, 0) : ::sendto(fd, data, len, 0, to.sa(), to.len);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      blockedPkt.assign(data, data + len);
      blockedTo = to;
      blocked = true;
      return false;
    }
    // A refused or unreachable peer; datagrams too big for the path are
    // dropped like any lost packet.
    if (errno == EMSGSIZE) return true;
    err = errs::Newf("write udp {}: {}", formatAddr(to), std::strerror(errno));
    return true;
  }
}

void EndpointCore::runDeferred() {
  std::vector<std::pair<ctx::Context, errs::Error>> todo;
  {
    std::lock_guard<std::mutex> g(mu);
    todo.swap(deferred);
  }
  for (auto& [c, e] : todo) c.cancel(e);
}

void EndpointCore::failAll(const errs::Error& e) {
  std::vector<Conn*> all = conns;
  for (Conn* c : all) c->fail(e, nullptr);
}

void EndpointCore::readPackets(std::vector<uint8_t>& buf, uint64_t now) {
  // A bounded batch, so acknowledgements go out between batches.
  for (int i = 0; i < 64; i++) {
    SockAddr from;
    from.len = sizeof from.ss;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, from.sa(), &from.len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // On a connected socket this is the peer's ICMP answer (nobody
      // listens there): every connection on it is finished.
      failAll(errs::Newf("read udp {}: {}", formatAddr(local), std::strerror(errno)));
      return;
    }
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, buf.data(), size_t(n), kCIDLen) != 0) continue;
    auto it = byCID.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (it == byCID.end()) continue;
    it->second->onPacket(from, buf.data(), size_t(n), now);
  }
}

void EndpointCore::loop() {
  std::vector<uint8_t> buf(65536);
  bool busy = false;
  for (;;) {
    uint64_t next = UINT64_MAX;
    bool wantOut = false;
    {
      std::lock_guard<std::mutex> g(mu);
      if (stop) return;
      for (Conn* c : conns) next = std::min(next, c->expiry());
      wantOut = blocked;
    }
    uint64_t now = monoNow();
    if (busy && !wantOut) next = std::min(next, now + 1000000);  // pacing budget ran out
    timespec ts{};
    timespec* tsp = nullptr;
    if (next != UINT64_MAX) {
      uint64_t d = next > now ? next - now : 0;
      ts.tv_sec = time_t(d / 1000000000u);
      ts.tv_nsec = long(d % 1000000000u);
      tsp = &ts;
    }
    pollfd pfd[2] = {{fd, short(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {evfd, POLLIN, 0}};
    int rc = ::ppoll(pfd, 2, tsp, nullptr);
    if (rc < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> g(mu);
      failAll(errs::Newf("poll udp: {}", std::strerror(errno)));
      stop = true;
    }
    if (rc > 0 && (pfd[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(evfd, &v, sizeof v);
    }
    {
      std::lock_guard<std::mutex> g(mu);
      if (stop) return;
      now = monoNow();
      if (blocked && rc > 0 && (pfd[0].revents & POLLOUT)) {
        blocked = false;
        errs::Error e;
        send(blockedTo, blockedPkt.data(), blockedPkt.size(), e);
      }
      if (rc > 0 && (pfd[0].revents & (POLLIN | POLLERR))) readPackets(buf, now);
      std::vector<Conn*> all = conns;
      for (Conn* c : all) c->onTimer(now);
      busy = false;
      all = conns;
      for (Conn* c : all) {
        if (blocked) break;
        busy = c->flush(now) || busy;
      }
    }
    runDeferred();
  }
}

namespace {

void setBuffers(int fd) {
  // Bursts at loopback speed overrun the default buffers; larger ones save
  // retransmissions. Best effort: the kernel caps them.
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

std::shared_ptr<Endpoint> Endpoint::open(const SockAddr* bindTo, const SockAddr* connectTo) {
  int family = bindTo && bindTo->len ? bindTo->family() : connectTo->family();
  auto core = std::make_shared<EndpointCore>();
  core->fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (core->fd < 0) errs::raisef("socket: {}", std::strerror(errno));
  setBuffers(core->fd);
  if (bindTo && bindTo->len) {
    if (family == AF_INET6) {
      int off = 0;
      setsockopt(core->fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(core->fd, bindTo->sa(), bindTo->len) != 0)
      errs::raisef("listen udp {}: {}", formatAddr(*bindTo), std::strerror(errno));
  }
  if (connectTo) {
    if (::connect(core->fd, connectTo->sa(), connectTo->len) != 0)
      errs::raisef("dial udp {}: {}", formatAddr(*connectTo), std::strerror(errno));
    core->connected = true;
  }
  core->local = localAddrOf(core->fd);
  core->evfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->evfd < 0) errs::raisef("eventfd: {}", std::strerror(errno));

  auto ep = std::make_shared<Endpoint>();
  ep->core_ = core;
  ep->thread_ = std::thread([core] { core->loop(); });
  return ep;
}

Endpoint::~Endpoint() {
  {
    std::lock_guard<std::mutex> g(core_->mu);
    core_->stop = true;
  }
  core_->wake();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace mux::quic
