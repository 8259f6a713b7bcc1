// The answers to "may this request reach the server at all": the key, the
// Origin and Host headers, and the random tokens the server hands out.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cctype>
#include <string>

#include "errs/error.h"
#include "mcp/http.h"

namespace mcp {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
  // be negative, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool allDigits(std::string_view s) {
  // The five-digit cap keeps std::stoi in hostAllowed from overflowing. 99999 still passes here
  // and is left to the port comparison there.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view unbracket(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; port is empty when
// absent. False for anything else.
bool splitAuthority(std::string_view a, std::string& host, std::string& port) {
  // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" gives
  // host "::1" and port "8080".
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(a.substr(1, close - 1));
    std::string_view rest = a.substr(close + 1);
    if (rest.empty()) {
      port.clear();
      return true;
    }
    if (rest.front() != ':') return false;
    port = std::string(rest.substr(1));
    return allDigits(port);
  }
  // The first colon splits, so a bare "::1" leaves an empty host and is refused, as is "host:"
  // with its empty port.
  auto colon = a.find(':');
  if (colon == std::string_view::npos) {
    host = std::string(a);
    port.clear();
    return !host.empty();
  }
  host = std::string(a.substr(0, colon));
  port = std::string(a.substr(colon + 1));
  return !host.empty() && allDigits(port);
}

bool isWildcardHost(std::string_view host) {
  std::string_view h = unbracket(host);
  return h.empty() || h == "0.0.0.0" || h == "::";
}

bool loopbackName(std::string_view h) { return h == "localhost" || h == "127.0.0.1" || h == "::1"; }

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string h = lower(unbracket(host));
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool originAllowed(std::string_view origin, const std::vector<std::string>& extra) {
  auto norm = [](std::string_view o) {
    std::string s = lower(o);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  std::string o = norm(origin);
  for (const auto& e : extra) {
    // An empty entry is skipped, since an origin of "/" also normalizes to an empty string and
    // would equal it.
    if (!e.empty() && norm(e) == o) return true;
  }
  std::string_view rest = o;
  if (rest.substr(0, 7) == "http://") {
    rest.remove_prefix(7);
  } else if (rest.substr(0, 8) == "https://") {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::string host, port;
  if (rest.find('/') != std::string_view::npos || !splitAuthority(rest, host, port)) return false;
  return loopbackName(host);
}

bool hostAllowed(std::string_view hostHeader, std::string_view host, int port) {
  std::string h, p;
  if (!splitAuthority(lower(hostHeader), h, p)) return false;
  // A Host header without a port means port 80, so "localhost" alone is refused by a listener on
  // 8080.
  int given = p.empty() ? 80 : std::stoi(p);
  if (given != port) return false;
  if (isWildcardHost(host)) return true;
  std::string listener = lower(unbracket(host));
  if (h == listener) return true;
  return isLoopbackHost(listener) && loopbackName(h);
}

bool keyMatches(std::string_view presented, std::string_view key) {
  // Digests have one length whatever was presented, so the comparison
  // reveals neither the key's length nor how much of it matched.
  unsigned char a[32], b[32];
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, presented.data(), presented.size(), a) < 0 ||
      gnutls_hash_fast(GNUTLS_DIG_SHA256, key.data(), key.size(), b) < 0) {
    return false;
  }
  // An empty key matches nothing; without that test an empty presented key would have the same
  // digest and pass.
  return gnutls_memcmp(a, b, sizeof a) == 0 && !key.empty();
}

// Returns two hex digits for each of n random bytes, so randomHex(16) is 32 characters long.
std::string randomHex(size_t n) {
  std::string raw(n, '\0');
  if (int rc = gnutls_rnd(GNUTLS_RND_KEY, raw.data(), n); rc < 0) {
    errs::raisef("random source: {}", gnutls_strerror(rc));
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  // Reading the bytes as unsigned keeps both table indexes within 0 to 15: 0xa7 gives 10 and 7,
  // written "a7".
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace mcp
