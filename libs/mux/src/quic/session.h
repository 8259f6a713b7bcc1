// Building a QUIC session on an endpoint.
#pragma once

#include <memory>
#include <string>

#include "addr.h"
#include "ctx/context.h"
#include "mux/dialers.h"

namespace mux::quic {

class Endpoint;

// Runs the handshake with remote through ep (the dial address addr gives the
// server name when the configuration has none) and returns the session.
// Throws the bare cause; callers add their context. cfg is the caller's
// copy: it gets the carrier's ALPN value when it names none.
SessionPtr dial(std::shared_ptr<Endpoint> ep, const ctx::Context& c, const std::string& addr,
                const SockAddr& remote, tlsutil::Config cfg);

}  // namespace mux::quic
