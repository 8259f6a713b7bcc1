// Building a session to the Console's control port over either carrier.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ctx/context.h"
#include "mux/stream.h"
#include "tlsutil/config.h"

namespace mux {

// The ALPN value the Console's QUIC listener accepts.
inline constexpr const char* kALPN = "halvane-mux";

class PeerTransport;

// QUIC over UDP.
struct QUICDialer {
  std::optional<tlsutil::Config> TLS;
  std::shared_ptr<PeerTransport> Transport;  // optional shared UDP socket
  SessionPtr Dial(const ctx::Context& c, const std::string& addr) const;
};

// TLS 1.3 over TCP with yamux on top.
struct TCPDialer {
  std::optional<tlsutil::Config> TLS;
  SessionPtr Dial(const ctx::Context& c, const std::string& addr) const;
};

// QUIC first for at most QUICTimeout, then TCP; never raced.
struct AutoDialer {
  std::optional<tlsutil::Config> TLS;
  std::shared_ptr<PeerTransport> Transport;
  std::chrono::nanoseconds QUICTimeout{0};  // <= 0 means 5 seconds
  SessionPtr Dial(const ctx::Context& c, const std::string& addr) const;
};

// One UDP socket shared by many QUIC sessions.
class PeerTransport {
public:
  // Binds a UDP socket on localAddr ("host:port", port 0 for any).
  static std::shared_ptr<PeerTransport> listen(const std::string& localAddr);
  virtual ~PeerTransport() = default;
  virtual SessionPtr Dial(const ctx::Context& c, const std::string& addr, const tlsutil::Config& tls) = 0;
  virtual std::string LocalAddr() const = 0;
};

}  // namespace mux
