// Socket addresses for the QUIC carrier: parsing "host:port", resolving it
// for UDP and printing an address back the way Go's net package does.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace mux::quic {

struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&ss); }
  int family() const { return ss.ss_family; }
};

// Splits "host:port" ("[v6]:port" for IPv6 literals); throws on a malformed
// address.
void splitHostPort(std::string_view addr, std::string& host, std::string& port);

// Whether host is an IPv4 or IPv6 literal (brackets already removed).
bool isIPLiteral(const std::string& host);

// Resolves addr for UDP. family AF_UNSPEC takes the first answer; AF_INET6
// also accepts an IPv4 answer as a mapped address (dual-stack sockets).
SockAddr resolveUDP(std::string_view addr, int family = AF_UNSPEC);

// "1.2.3.4:5" or "[::1]:5".
std::string formatAddr(const SockAddr& a);

// The address a socket is bound to.
SockAddr localAddrOf(int fd);

}  // namespace mux::quic
