// Socket addresses for the QUIC carrier, from the OS network layer.
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "osnet/addr.h"

namespace mux::quic {

using SockAddr = osnet::Addr;
using osnet::localAddrOf;
using osnet::splitHostPort;

inline std::string formatAddr(const SockAddr& a) { return a.String(); }

// Resolves addr ("host:port") for UDP. family AF_UNSPEC takes the first
// answer; AF_INET6 also accepts an IPv4 answer as a mapped address (for a
// dual-stack socket).
SockAddr resolveUDP(std::string_view addr, int family = AF_UNSPEC);

}  // namespace mux::quic
