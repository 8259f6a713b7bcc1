// Socket addresses, their text form, and "host:port" as the usual address
// syntax writes it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"

namespace osnet {

// A socket address. Its text is host:port with an IPv6 host in square
// brackets (and its zone after a "%"); an IPv4 address mapped into IPv6
// shows as plain IPv4.
struct Addr {
  sockaddr_storage ss{};
  socklen_t len = 0;

  std::string String() const;
  static Addr fromSockaddr(const sockaddr* sa, socklen_t len);
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&ss); }
  int family() const { return ss.ss_family; }
  // The same IPv4 address mapped into IPv6, for a dual-stack socket.
  Addr mappedV6() const;
};

// Splits "host:port", "[v6]:port" or ":port"; throws "address %s: missing
// port in address" and the like. The port may come back empty ("host:").
void splitHostPort(std::string_view hostport, std::string& host, std::string& port);

// Checks the port of an address: a number from 0 to 65535, a service name
// (a letter, then letters, digits and dashes) or nothing; anything else, blanks included, is
// "address %s: invalid port". Numbers are never wrapped into range.
void checkPort(const std::string& port);

// Resolves host and port for a socket type (SOCK_STREAM, SOCK_DGRAM);
// passive for binding, where an empty host means every interface. Blocks.
std::vector<Addr> resolve(const std::string& host, const std::string& port, int socktype, bool passive);

// The same for connecting, cut short when c ends (the context's error).
// Numeric addresses resolve at once; a name is looked up on a thread of its
// own that a caller who gives up leaves to finish alone.
std::vector<Addr> resolve(const ctx::Context& c, const std::string& host, const std::string& port, int socktype);

// The address a socket is bound to, and the one it is connected to (len 0
// when the system cannot say).
Addr localAddrOf(int fd);
Addr peerAddrOf(int fd);

}  // namespace osnet
