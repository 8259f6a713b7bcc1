/*
 * Runs the UDP socket and the single thread behind a set of QUIC connections. Opening an endpoint
 * prepares the socket and an eventfd, then starts the loop, which sleeps until a packet, a wake-up
 * or the nearest connection timer. A pass resends held packets, reads datagrams and routes them by
 * connection ID, fires timers, then lets connections write. A full socket buffer sets a shared
 * blocked flag that halts writing until the socket drains. Context cancellations come last, once
 * the mutex is released.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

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
  return sendBatch(to, data, &len, 1, err);
}

// Sends in groups of at most 64, so 130 datagrams take at least three calls: 64, 64 and 2. A true
// result does not mean success by itself: after a hard error err is set and the remaining
// datagrams are not sent.
bool EndpointCore::sendBatch(const SockAddr& to, const uint8_t* data, const size_t* lens, size_t n,
                             errs::Error& err) {
  constexpr size_t kMax = 64;
  mmsghdr msgs[kMax];
  iovec iov[kMax];
  size_t done = 0;
  while (done < n) {
    size_t k = std::min(kMax, n - done);
    const uint8_t* p = data;
    for (size_t i = 0; i < k; i++) {
      iov[i] = {const_cast<uint8_t*>(p), lens[done + i]};
      p += lens[done + i];
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      if (!connected) {
        msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.sa());
        msgs[i].msg_hdr.msg_namelen = to.len;
      }
    }
    int r = ::sendmmsg(fd, msgs, unsigned(k), 0);
    if (r > 0) {
      for (int i = 0; i < r; i++) data += lens[done + size_t(i)];
      done += size_t(r);
      continue;
    }
    // sendmmsg reports an error only when its first datagram failed. After a partial send the loop
    // retries from the next one, so errno here is about the datagram at index done.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      for (; done < n; data += lens[done], done++) blockedPkts.push_back({to, {data, data + lens[done]}});
      blocked = true;
      return false;
    }
    // A refused or unreachable peer; datagrams too big for the path are
    // dropped like any lost packet.
    if (errno == EMSGSIZE) {
      data += lens[done];
      done++;
      continue;
    }
    err = errs::Newf("write udp {}: {}", formatAddr(to), std::strerror(errno));
    return true;
  }
  return true;
}

void EndpointCore::sendBlocked() {
  std::vector<Blocked> todo;
  // send() appends to blockedPkts itself, so the old list is moved aside first. If A goes out and
  // B meets a full buffer, send() queues B again and C follows it.
  todo.swap(blockedPkts);
  blocked = false;
  for (auto& b : todo) {
    // Once the socket is full again the rest keep their order behind it.
    if (blocked) {
      blockedPkts.push_back(std::move(b));
      continue;
    }
    errs::Error ignored;
    send(b.to, b.pkt.data(), b.pkt.size(), ignored);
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

namespace {

constexpr size_t kRecvBatch = 16;
// Larger than any UDP payload, whose length field has 16 bits, so no datagram is cut short.
constexpr size_t kRecvBufSize = 65536;

}  // namespace

void EndpointCore::readPackets(uint8_t* bufs, uint64_t now) {
  mmsghdr msgs[kRecvBatch];
  iovec iov[kRecvBatch];
  SockAddr from[kRecvBatch];
  // Bounded batches, so acknowledgements go out between them.
  for (int round = 0; round < 4; round++) {
    for (size_t i = 0; i < kRecvBatch; i++) {
      iov[i] = {bufs + i * kRecvBufSize, kRecvBufSize};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = from[i].sa();
      msgs[i].msg_hdr.msg_namelen = sizeof from[i].ss;
    }
    int n = ::recvmmsg(fd, msgs, kRecvBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // On a connected socket this is the peer's ICMP answer (nobody
      // listens there): every connection on it is finished.
      failAll(errs::Newf("read udp {}: {}", formatAddr(local), std::strerror(errno)));
      return;
    }
    for (size_t i = 0; i < size_t(n); i++) {
      const uint8_t* pkt = bufs + i * kRecvBufSize;
      size_t len = msgs[i].msg_len;
      from[i].len = msgs[i].msg_hdr.msg_namelen;
      ngtcp2_version_cid vc;
      // Short headers do not carry the length of the connection ID, so kCIDLen supplies it.
      // Packets that fail this decoding or name an unknown ID are dropped.
      if (ngtcp2_pkt_decode_version_cid(&vc, pkt, len, kCIDLen) != 0) continue;
      auto it = byCID.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
      if (it == byCID.end()) continue;
      it->second->onPacket(from[i], pkt, len, now);
    }
    // A short batch means the queue was drained. After four full ones, 64 datagrams, the rest wait
    // for the next pass, where ppoll reports the socket readable again.
    if (size_t(n) < kRecvBatch) return;
  }
}

void EndpointCore::loop() {
  // Untouched pages of the batch cost no memory: datagrams are small.
  std::unique_ptr<uint8_t[]> bufs(new uint8_t[kRecvBatch * kRecvBufSize]);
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
    // Connections held back by pacing get another try within 1 ms. While the socket is full,
    // writing has to wait for POLLOUT, so the shorter timeout is skipped.
    if (busy && !wantOut) next = std::min(next, now + 1000000);  // pacing budget ran out
    timespec ts{};
    timespec* tsp = nullptr;
    if (next != UINT64_MAX) {
      // An expiry already past gives a zero timeout; one 2.5 s ahead gives tv_sec 2 and tv_nsec
      // 500000000.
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
      if (blocked && rc > 0 && (pfd[0].revents & POLLOUT)) sendBlocked();
      if (rc > 0 && (pfd[0].revents & (POLLIN | POLLERR))) readPackets(bufs.get(), now);
      std::vector<Conn*> all = conns;
      for (Conn* c : all) c->onTimer(now);
      busy = false;
      // Copied again, so a connection that left conns while the timers ran is not flushed.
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

// connectTo must be set when bindTo is null or has length 0. A failed socket call throws before
// the thread exists, and the destructor of core closes what was opened.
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
  // The thread's own reference to core keeps the mutex and descriptors alive when ~Endpoint
  // detaches it instead of joining.
  ep->thread_ = std::thread([core] { core->loop(); });
  return ep;
}

Endpoint::~Endpoint() {
  {
    std::lock_guard<std::mutex> g(core_->mu);
    core_->stop = true;
  }
  // stop is set under mu before the wake, so the loop sees it whether it is about to sleep or
  // already in ppoll.
  core_->wake();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace mux::quic
