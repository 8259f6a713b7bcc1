#include "cli/listing.h"

#include <fmt/core.h>

#include "apiclient/topology.h"

namespace cli {

std::string appLocal(const apiclient::App& a) {
  if (!a.LocalPath.empty()) return a.LocalPath;
  if (a.LocalHost.find(':') != std::string::npos) return fmt::format("[{}]:{}", a.LocalHost, a.LocalPort);
  return fmt::format("{}:{}", a.LocalHost, a.LocalPort);
}

std::string flowsAndBytes(const std::optional<apiclient::ProxyPortStats>& s) {
  if (!s) return "";
  return fmt::format("flows {}/{} bytes {}/{} (direct/relay)", s->DirectFlows, s->RelayFlows, s->DirectBytes,
                     s->RelayBytes);
}

}  // namespace cli
