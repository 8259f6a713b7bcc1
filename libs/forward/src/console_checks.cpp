#include "forward/console_checks.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "strs/strs.h"
#include "urlx/url.h"

namespace forward {

namespace {

bool loopback(const std::string& host) {
  std::string h = strs::toLower(host);
  if (h == "localhost" || strs::hasSuffix(h, ".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

std::string plainHTTPWarning(const std::string& consoleURL) {
  urlx::URL u;
  if (urlx::parse(consoleURL, &u) || u.scheme != "http" || loopback(u.hostname())) return "";
  return fmt::format(
      "warning: the Console at {} is plain http: anyone on the path can read your API token and impersonate the "
      "Console's control port; use an https Console address",
      u.host);
}

}  // namespace forward
