/*
 * Turns "host:port" text into UDP socket addresses and back. resolveUDP splits the text with
 * splitHostPort, asks getaddrinfo for candidates and picks one to suit the socket's family,
 * mapping IPv4 into IPv6 when only that is available. Malformed text and failed lookups raise
 * errors, while localAddrOf reports failure through a zero length.
 */
#include "addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "errs/error.h"

namespace mux::quic {

// Splits at the last colon, so "[::1]:443" gives "::1" and "443", and ":443" gives an empty host.
// A bare "::1:443" is refused because the port boundary would be ambiguous.
void splitHostPort(std::string_view addr, std::string& host, std::string& port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) errs::raisef("address {}: missing port in address", addr);
  std::string_view h = addr.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    if (h.back() != ']') errs::raisef("address {}: missing ']' in address", addr);
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    errs::raisef("address {}: too many colons in address", addr);
  }
  host = std::string(h);
  port = std::string(addr.substr(colon + 1));
  if (port.empty()) errs::raisef("address {}: missing port in address", addr);
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

namespace {

SockAddr fromAddrinfo(const addrinfo* ai) {
  SockAddr out;
  std::memcpy(&out.ss, ai->ai_addr, ai->ai_addrlen);
  out.len = ai->ai_addrlen;
  return out;
}

SockAddr mapToV6(const SockAddr& v4) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(&v4.ss);
  SockAddr out;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = in->sin_port;
  in6->sin6_addr.s6_addr[10] = 0xff;
  in6->sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&in6->sin6_addr.s6_addr[12], &in->sin_addr, 4);
  out.len = sizeof(sockaddr_in6);
  return out;
}

}  // namespace

SockAddr resolveUDP(std::string_view addr, int family) {
  std::string host, port;
  splitHostPort(addr, host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // An empty host is passed as a null node, and AI_PASSIVE then yields the wildcard address, which
  // suits binding.
  hints.ai_flags = host.empty() ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    errs::raisef("lookup {}: {}", host.empty() ? port : host, why);
  }
  SockAddr v4, v6;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && v4.len == 0) v4 = fromAddrinfo(ai);
    if (ai->ai_family == AF_INET6 && v6.len == 0) v6 = fromAddrinfo(ai);
  }
  // The chosen addresses are copies, so they stay valid after freeaddrinfo releases the list.
  SockAddr first = res ? fromAddrinfo(res) : SockAddr{};
  freeaddrinfo(res);
  switch (family) {
    case AF_INET:
      if (v4.len == 0) errs::raisef("lookup {}: no IPv4 address", host);
      return v4;
    case AF_INET6:
      if (v6.len != 0) return v6;
      if (v4.len != 0) return mapToV6(v4);
      errs::raisef("lookup {}: no address", host);
    default:
      if (first.len == 0) errs::raisef("lookup {}: no address", host);
      return first;
  }
}

std::string formatAddr(const SockAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.ss);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (a.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

// A zero len marks failure; nothing is raised.
SockAddr localAddrOf(int fd) {
  SockAddr a;
  a.len = sizeof a.ss;
  if (getsockname(fd, a.sa(), &a.len) != 0) a.len = 0;
  return a;
}

}  // namespace mux::quic
