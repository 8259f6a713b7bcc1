#include "mux/dialers.h"
#include "osnet/socket.h"
#include "tcp.h"
#include "yamux/session.h"

namespace mux {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;

// The settings the Console's yamux server is built to match.
yamux::Config tunnelYamux() {
  yamux::Config c;
  c.acceptBacklog = 256;
  c.enableKeepAlive = true;
  c.keepAliveInterval = 15s;
  c.connectionWriteTimeout = 10s;
  c.maxStreamWindow = 256 * 1024;
  c.streamOpenTimeout = 75s;
  c.streamCloseTimeout = 5min;
  return c;
}

class TCPSession final : public Session {
public:
  TCPSession(std::shared_ptr<yamux::Session> ys, std::string remote, std::vector<std::string> certs)
      : ys_(std::move(ys)), remote_(std::move(remote)), certs_(std::move(certs)) {}

  ~TCPSession() override { ys_->close(); }

  StreamPtr AcceptStream(const ctx::Context& c) override { return ys_->accept(c); }

  void Close() override { ys_->close(); }

  // Opening waits only while too many of our streams are unacknowledged,
  // and then gives up when c ends.
  StreamPtr OpenStream(const ctx::Context& c) override {
    c.check();
    return ys_->open(c);
  }

  std::vector<std::string> PeerCertificates() const override { return certs_; }
  std::string RemoteAddr() const override { return remote_; }
  const ctx::Context& done() const override { return ys_->done(); }

private:
  std::shared_ptr<yamux::Session> ys_;
  const std::string remote_;
  const std::vector<std::string> certs_;
};

}  // namespace

SessionPtr TCPDialer::Dial(const ctx::Context& c, const std::string& addr) const {
  if (!TLS) errs::raise("mux: TCPDialer requires a TLS config");

  int fd;
  try {
    fd = osnet::dialTCP(c, addr, kConnectTimeout);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("mux: dial {}", addr), f.error()));
  }

  // The caller's TLS settings go in as they are: no ALPN is added here.
  std::unique_ptr<tcp::TLSConn> conn;
  try {
    conn = tcp::handshake(c, fd, *TLS);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("mux: tls handshake with {}", addr), f.error()));
  }

  std::vector<std::string> certs = conn->peerCertificates();
  std::string remote = conn->remoteAddr();
  std::shared_ptr<yamux::Session> ys;
  try {
    ys = yamux::client(std::move(conn), tunnelYamux());
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("mux: yamux client", f.error()));
  }
  return std::make_shared<TCPSession>(std::move(ys), std::move(remote), std::move(certs));
}

}  // namespace mux
