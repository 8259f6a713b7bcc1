#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "mux/stream.h"
#include "osnet/addr.h"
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
class Conn final : public TLSConn {
public:
  Conn(int fd, std::unique_ptr<tlsutil::ClientSession> tls)
      : fd_(fd), tls_(std::move(tls)), local_(sockName(fd, false)), remote_(sockName(fd, true)) {}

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
        osnet::waitFD(fd_, POLLIN, std::nullopt);
        continue;
      }
      if (!gnutls_error_is_fatal(static_cast<int>(n))) continue;  // warnings, post-handshake messages
      if (closed_) errs::raise(mux::ErrClosed);
      errs::raisef("tls: read: {}", gnutls_strerror(static_cast<int>(n)));
    }
  }

  // A batch of frames goes out as full records collected while corked and
  // then sent together: one system call for many records.
  void write(std::span<const std::byte> buf, ctx::Clock::time_point deadline) override {
    gnutls_session_t s = tls_->get();
    bool corked = buf.size() > kRecord;
    if (corked) gnutls_record_cork(s);
    size_t off = 0;
    while (off < buf.size()) {
      if (closed_) errs::raise(mux::ErrClosed);
      ssize_t n = gnutls_record_send(s, buf.data() + off, std::min(buf.size() - off, kRecord));
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        // GnuTLS wants the same call repeated once the socket drains.
        if (!osnet::waitFD(fd_, POLLOUT, deadline)) errs::raise(errs::Wrap("tls: write", mux::ErrTimeout));
        continue;
      }
      failed(static_cast<int>(n));
    }
    if (!corked) return;
    for (;;) {
      if (closed_) errs::raise(mux::ErrClosed);
      int rc = gnutls_record_uncork(s, 0);
      if (rc >= 0) return;
      if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        if (!osnet::waitFD(fd_, POLLOUT, deadline)) errs::raise(errs::Wrap("tls: write", mux::ErrTimeout));
        continue;
      }
      failed(rc);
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

  [[noreturn]] void failed(int rc) const {
    if (closed_) errs::raise(mux::ErrClosed);
    errs::raisef("tls: write: {}", gnutls_strerror(rc));
  }

  const int fd_;
  std::unique_ptr<tlsutil::ClientSession> tls_;
  const std::string local_, remote_;
  std::atomic<bool> closed_{false};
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
