// Pieces of the TLS-over-TCP carrier: the TLS connection the yamux session
// runs over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "tlsutil/config.h"
#include "yamux/conn.h"

namespace mux::tcp {

// A TLS client connection. read/write may run at once on two threads.
class TLSConn : public yamux::Conn {
public:
  virtual std::vector<std::string> peerCertificates() const = 0;
};

// Runs the client handshake on fd (taking it over: it is closed on
// failure) within the context, and verifies the peer.
std::unique_ptr<TLSConn> handshake(const ctx::Context& c, int fd, const tlsutil::Config& cfg);

}  // namespace mux::tcp
