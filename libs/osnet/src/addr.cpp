/*
 * Converts socket addresses to text and takes "host:port" strings apart by syntax alone, with no
 * name lookup. Splitting and port checking are separate steps: a port that comes out of
 * splitHostPort has not been validated until checkPort sees it. Both reject bad input by throwing,
 * while the descriptor queries report failure through a len of 0.
 */
#include "osnet/addr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "errs/error.h"

namespace osnet {

Addr Addr::fromSockaddr(const sockaddr* sa, socklen_t len) {
  Addr a;
  // Clamping keeps the copy inside ss; after a shorter address the remaining bytes stay zero.
  a.len = std::min<socklen_t>(len, sizeof a.ss);
  std::memcpy(&a.ss, sa, a.len);
  return a;
}

std::string Addr::String() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &s4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(s4->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::string port = std::to_string(ntohs(s6->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
      ::inet_ntop(AF_INET, &s6->sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &s6->sin6_addr, host, sizeof host);
    std::string h = host;
    if (s6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      h += "%";
      // Falls back to the numeric index when the system has no name for the interface.
      h += ::if_indextoname(s6->sin6_scope_id, name) ? name : std::to_string(s6->sin6_scope_id);
    }
    return "[" + h + "]:" + port;
  }
  return "<unknown address>";
}

Addr Addr::mappedV6() const {
  if (family() != AF_INET) return *this;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
  Addr out;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = in->sin_port;
  // Bytes 0 to 9 are already zero from the initialiser, which completes the ::ffff: prefix. The
  // port is copied unconverted because both structs hold it in network order.
  in6->sin6_addr.s6_addr[10] = 0xff;
  in6->sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&in6->sin6_addr.s6_addr[12], &in->sin_addr, 4);
  out.len = sizeof(sockaddr_in6);
  return out;
}

void splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  auto fail = [&](const char* why) { errs::raisef("address {}: {}", hp, why); };
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) fail("missing port in address");
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) fail("missing ']' in address");
    if (close + 1 == hp.size()) fail("missing port in address");
    // The last colon must directly follow the bracket: "[::1]:80" passes, "[::1]:80:90" has too
    // many colons, and "[::1]80" has no port.
    if (close + 1 != colon) fail(hp[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = std::string(hp.substr(1, close - 1));
  } else {
    host = std::string(hp.substr(0, colon));
    if (host.find(':') != std::string::npos) fail("too many colons in address");
  }
  port = std::string(hp.substr(colon + 1));
}

void checkPort(const std::string& port) {
  // Service names start with a letter ("http", "x-y").
  bool digits = !port.empty();
  bool name = !port.empty() && ((port[0] >= 'a' && port[0] <= 'z') || (port[0] >= 'A' && port[0] <= 'Z'));
  for (char ch : port) {
    bool digit = ch >= '0' && ch <= '9';
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    digits = digits && digit;
    name = name && (digit || letter || ch == '-');
  }
  if (digits) {
    size_t first = port.find_first_not_of('0');
    // Leading zeros are skipped and the length is bounded before std::stoul, so a long digit
    // string cannot overflow it. "00080" passes as 80, "65536" fails, and all zeros pass as port
    // 0.
    if (first == std::string::npos || (port.size() - first <= 5 && std::stoul(port.substr(first)) <= 65535)) return;
  } else if (name || port.empty()) {
    return;
  }
  errs::raisef("address {}: invalid port", port);
}

namespace {

Addr nameOf(int fd, bool peer) {
  Addr a;
  a.len = sizeof a.ss;
  // len goes in as the buffer's capacity and comes back as the address's real size.
  int rc = peer ? ::getpeername(fd, a.sa(), &a.len) : ::getsockname(fd, a.sa(), &a.len);
  if (rc != 0) a.len = 0;
  return a;
}

}  // namespace

Addr localAddrOf(int fd) { return nameOf(fd, false); }
Addr peerAddrOf(int fd) { return nameOf(fd, true); }

}  // namespace osnet
