#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "mux/stream.h"
#include "osnet/addr.h"
#include "osnet/errors.h"
#include "osnet/waiter.h"
#include "tcp.h"
#include "tlsutil/gnutls_client.h"

namespace mux::tcp {

namespace {

std::string sockName(int fd, bool peer) {
  osnet::Addr a = peer ? osnet::peerAddrOf(fd) : osnet::localAddrOf(fd);
  return a.len ? a.String() : "?";
}

// The socket stays non-blocking: reads and writes wait in poll, so a
// write can time out and close() (a shutdown) wakes both sides.
//
// After the handshake GnuTLS talks to the socket through our own transport
// functions. On its own it makes two receive calls per record (header, then
// body) and one send call per record; here a read takes in whatever the
// socket holds and GnuTLS picks its records out of that, and a batch of
// records is encrypted into one buffer that goes out in as few send calls
// as the socket allows.
class Conn final : public TLSConn {
public:
  Conn(int fd, std::unique_ptr<tlsutil::ClientSession> tls)
      : fd_(fd), tls_(std::move(tls)), local_(sockName(fd, false)), remote_(sockName(fd, true)) {
    gnutls_session_t s = tls_->get();
    gnutls_transport_set_ptr(s, this);
    gnutls_transport_set_pull_function(s, &Conn::pull);
    gnutls_transport_set_pull_timeout_function(s, &Conn::pullTimeout);
    gnutls_transport_set_vec_push_function(s, &Conn::push);
  }

  ~Conn() override {
    close();
    tls_.reset();
    ::close(fd_);
  }

  size_t read(std::span<std::byte> buf) override {
    for (;;) {
      if (closed_) errs::raise(mux::ErrClosed);
      ssize_t n = gnutls_record_recv(tls_->get(), buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return 0;  // close_notify
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        // GnuTLS also says "again" after a post-handshake message (a
        // session ticket) while the records behind it already wait in
        // the read-ahead: only an empty one needs the socket.
        if (inPos_ == inLen_) osnet::waitFD(fd_, POLLIN, std::nullopt);
        continue;
      }
      if (!gnutls_error_is_fatal(static_cast<int>(n))) continue;  // warnings
      if (closed_) errs::raise(mux::ErrClosed);
      errs::raisef("tls: read: {}", gnutls_strerror(static_cast<int>(n)));
    }
  }

  // The records of a batch collect in sealed_ (see push) and leave together.
  void write(std::span<const std::byte> buf, ctx::Clock::time_point deadline) override {
    seal(buf);
    flush(deadline);
  }

  Taken tryWrite(std::span<const std::byte> buf) override {
    seal(buf);
    return sendSome() ? Taken::Sent : Taken::Held;
  }

  void flush(ctx::Clock::time_point deadline) override {
    while (!sendSome()) {
      if (!osnet::waitFD(fd_, POLLOUT, deadline)) errs::raise(errs::Wrap("tls: write", mux::ErrTimeout));
    }
  }

  void close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

  std::string localAddr() const override { return local_; }
  std::string remoteAddr() const override { return remote_; }
  std::vector<std::string> peerCertificates() const override { return tlsutil::peerCertificates(tls_->get()); }

private:
  static constexpr size_t kRecord = 16384;
  // What one receive call may take in.
  static constexpr size_t kReadAhead = 256 * 1024;

  [[noreturn]] void failed(int rc) const {
    if (closed_) errs::raise(mux::ErrClosed);
    errs::raisef("tls: write: {}", gnutls_strerror(rc));
  }

  // Encrypts buf into records behind what is still unsent.
  void seal(std::span<const std::byte> buf) {
    if (sealedOff_ == sealed_.size()) {
      sealed_.clear();
      sealedOff_ = 0;
    }
    gnutls_session_t s = tls_->get();
    collecting_ = std::this_thread::get_id();
    size_t off = 0;
    while (off < buf.size()) {
      if (closed_) break;
      ssize_t n = gnutls_record_send(s, buf.data() + off, std::min(buf.size() - off, kRecord));
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n == GNUTLS_E_INTERRUPTED) continue;
      collecting_ = std::thread::id();
      // Collecting never blocks, so anything else is GnuTLS's own failure.
      failed(static_cast<int>(n));
    }
    collecting_ = std::thread::id();
  }

  // Sends what the socket takes now; true once nothing is left.
  bool sendSome() {
    while (sealedOff_ < sealed_.size()) {
      if (closed_) errs::raise(mux::ErrClosed);
      ssize_t n = ::send(fd_, sealed_.data() + sealedOff_, sealed_.size() - sealedOff_, MSG_NOSIGNAL);
      if (n > 0) {
        sealedOff_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
      } else {
        if (closed_) errs::raise(mux::ErrClosed);
        errs::raisef("tls: write: {}", osnet::sysText(errno));
      }
    }
    return true;
  }

  // In a batch the sealed records are only collected. GnuTLS may also send
  // on its own (an alert, an answer to the peer) from the reading thread:
  // that goes straight to the socket, as GnuTLS would do itself.
  static ssize_t push(gnutls_transport_ptr_t p, const giovec_t* iov, int n) {
    auto* c = static_cast<Conn*>(p);
    size_t total = 0;
    for (int i = 0; i < n; i++) total += iov[i].iov_len;
    if (c->collecting_ == std::this_thread::get_id()) {
      for (int i = 0; i < n; i++) {
        auto* b = static_cast<const std::byte*>(iov[i].iov_base);
        c->sealed_.insert(c->sealed_.end(), b, b + iov[i].iov_len);
      }
      return static_cast<ssize_t>(total);
    }
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(reinterpret_cast<const iovec*>(iov));
    m.msg_iovlen = static_cast<size_t>(n);
    ssize_t k = ::sendmsg(c->fd_, &m, MSG_NOSIGNAL);
    if (k < 0) gnutls_transport_set_errno(c->tls_->get(), errno);
    return k;
  }

  static ssize_t pull(gnutls_transport_ptr_t p, void* data, size_t len) {
    auto* c = static_cast<Conn*>(p);
    if (c->inPos_ == c->inLen_) {
      if (c->in_.empty()) c->in_.resize(kReadAhead);
      ssize_t k = ::recv(c->fd_, c->in_.data(), c->in_.size(), 0);
      if (k <= 0) {
        if (k < 0) gnutls_transport_set_errno(c->tls_->get(), errno);
        return k;
      }
      c->inPos_ = 0;
      c->inLen_ = static_cast<size_t>(k);
    }
    size_t k = std::min(len, c->inLen_ - c->inPos_);
    std::memcpy(data, c->in_.data() + c->inPos_, k);
    c->inPos_ += k;
    return static_cast<ssize_t>(k);
  }

  static int pullTimeout(gnutls_transport_ptr_t p, unsigned ms) {
    auto* c = static_cast<Conn*>(p);
    if (c->inPos_ < c->inLen_) return 1;
    pollfd pfd{c->fd_, POLLIN, 0};
    int rc = ::poll(&pfd, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(ms));
    if (rc < 0) gnutls_transport_set_errno(c->tls_->get(), errno);
    return rc;
  }

  const int fd_;
  std::unique_ptr<tlsutil::ClientSession> tls_;
  const std::string local_, remote_;
  std::atomic<bool> closed_{false};
  // Reading thread only.
  std::vector<std::byte> in_;
  size_t inPos_ = 0, inLen_ = 0;
  // One writer at a time (the session sees to it), apart from the check
  // in push.
  std::vector<std::byte> sealed_;
  size_t sealedOff_ = 0;
  std::atomic<std::thread::id> collecting_{};
};

}  // namespace

std::unique_ptr<TLSConn> handshake(const ctx::Context& c, int fd, const tlsutil::Config& cfg) {
  std::unique_ptr<tlsutil::ClientSession> tls;
  try {
    tls = std::make_unique<tlsutil::ClientSession>(cfg, tlsutil::ClientOptions{"", GNUTLS_NO_SIGNAL});
    gnutls_transport_set_int(tls->get(), fd);
    // The context bounds the handshake, not a timer of GnuTLS's own.
    gnutls_handshake_set_timeout(tls->get(), GNUTLS_INDEFINITE_TIMEOUT);
    osnet::Waiter waker;
    auto reg = c.onDone([&waker] { waker.wake(); });
    for (;;) {
      int rc = gnutls_handshake(tls->get());
      if (rc == GNUTLS_E_SUCCESS) break;
      if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        short ev = gnutls_record_get_direction(tls->get()) == 0 ? POLLIN : POLLOUT;
        uint64_t ticket = waker.ticket();
        c.check();
        waker.wait(fd, ev, std::nullopt, ticket);
        continue;
      }
      if (!gnutls_error_is_fatal(rc)) continue;
      // Tell the server why (bad certificate, ...) rather than just hanging up.
      gnutls_alert_send_appropriate(tls->get(), rc);
      errs::raise(tls->handshakeError(rc));
    }
    tls->confirmVerified();
  } catch (...) {
    tls.reset();
    ::close(fd);
    throw;
  }
  return std::make_unique<Conn>(fd, std::move(tls));
}

}  // namespace mux::tcp
