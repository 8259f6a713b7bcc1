/*
 * Builds listing cells from app records and optional port statistics; the returning appLocal
 * delegates to the one that fills a caller's buffer.
 */
#include "cli/listing.h"

#include <fmt/core.h>

#include <charconv>

#include "apiclient/topology.h"

namespace cli {

std::string appLocal(const apiclient::App& a) {
  std::string out;
  appLocal(out, a);
  return out;
}

void appLocal(std::string& out, const apiclient::App& a) {
  // Clearing comes first, so out must not be a string inside a.
  out.clear();
  if (!a.LocalPath.empty()) {
    out.append(a.LocalPath);
    return;
  }
  // Written out by hand: every row of the apps table has one.
  const bool v6 = a.LocalHost.find(':') != std::string::npos;
  // A colon marks IPv6: ::1 with port 8080 gives [::1]:8080.
  if (v6) out += '[';
  out += a.LocalHost;
  if (v6) out += ']';
  out += ':';
  char port[24];
  // to_chars adds no terminator, so end bounds the append.
  auto [end, ec] = std::to_chars(port, port + sizeof port, a.LocalPort);
  out.append(port, end);
}

std::string flowsAndBytes(const std::optional<apiclient::ProxyPortStats>& s) {
  if (!s) return "";
  return fmt::format("flows {}/{} bytes {}/{} (direct/relay)", s->DirectFlows, s->RelayFlows, s->DirectBytes,
                     s->RelayBytes);
}

}  // namespace cli
