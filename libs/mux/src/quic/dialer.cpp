// QUICDialer and PeerTransport: where QUIC sessions come from.
#include "conn.h"
#include "mux/dialers.h"
#include "session.h"

namespace mux {

namespace quic {

// Picks an address that a socket of the given family can send to; any other family value takes the
// resolver's first result. It throws when nothing fits.
SockAddr resolveUDP(std::string_view addr, int family) {
  std::string host, port;
  splitHostPort(addr, host, port);
  std::vector<SockAddr> all = osnet::resolve(host, port, SOCK_DGRAM, host.empty());
  auto first = [&](int fam) -> const SockAddr* {
    for (const SockAddr& a : all) {
      if (a.family() == fam) return &a;
    }
    return nullptr;
  };
  switch (family) {
    case AF_INET:
      if (const SockAddr* a = first(AF_INET)) return *a;
      errs::raisef("lookup {}: no IPv4 address", host);
    case AF_INET6:
      if (const SockAddr* a = first(AF_INET6)) return *a;
      // An IPv6 socket reaches an IPv4-only host through the mapped form, which works because
      // Endpoint::open turns IPV6_V6ONLY off on the IPv6 sockets it binds.
      if (const SockAddr* a = first(AF_INET)) return a->mappedV6();
      errs::raisef("lookup {}: no address", host);
    default:
      if (all.empty()) errs::raisef("lookup {}: no address", host);
      return all.front();
  }
}

}  // namespace quic

namespace {

// Runs f and puts context in front of an errs::Failure it throws; other exceptions pass through
// unchanged.
template <class F>
auto wrapped(const std::string& context, F&& f) {
  try {
    return f();
  } catch (const errs::Failure& fl) {
    errs::raise(errs::Wrap(context, fl.error()));
  }
}

// Dials its sessions over one shared, unconnected socket. Each Conn holds the Endpoint too, so
// dropping the transport does not stop the loop while a connection lives.
class UDPTransport final : public PeerTransport {
public:
  explicit UDPTransport(std::shared_ptr<quic::Endpoint> ep) : ep_(std::move(ep)) {}

  SessionPtr Dial(const ctx::Context& c, const std::string& addr, const tlsutil::Config& tls) override {
    quic::SockAddr remote =
        wrapped("mux: resolve " + addr, [&] { return quic::resolveUDP(addr, ep_->core()->local.family()); });
    return wrapped("mux: quic dial " + addr, [&] { return quic::dial(ep_, c, addr, remote, tls); });
  }

  std::string LocalAddr() const override { return quic::formatAddr(ep_->core()->local); }

private:
  std::shared_ptr<quic::Endpoint> ep_;
};

}  // namespace

std::shared_ptr<PeerTransport> PeerTransport::listen(const std::string& localAddr) {
  return wrapped("mux: listen udp " + localAddr, [&]() -> std::shared_ptr<PeerTransport> {
    quic::SockAddr local = quic::resolveUDP(localAddr);
    return std::make_shared<UDPTransport>(quic::Endpoint::open(&local, nullptr));
  });
}

SessionPtr QUICDialer::Dial(const ctx::Context& c, const std::string& addr) const {
  if (!TLS) errs::raise("mux: QUICDialer requires a TLS config");
  if (Transport) return Transport->Dial(c, addr, *TLS);
  return wrapped("mux: quic dial " + addr, [&] {
    quic::SockAddr remote = quic::resolveUDP(addr);
    // The dial gets the sole reference to this fresh endpoint, so the socket and its loop thread
    // last as long as the connection that holds them.
    return quic::dial(quic::Endpoint::open(nullptr, &remote), c, addr, remote, *TLS);
  });
}

}  // namespace mux
