/*
 * Builds the warning text for a Console address that is plain http off this machine; an empty
 * result means there is nothing to print.
 */
#include "cli/plainhttp.h"

#include <fmt/core.h>

#include "urlx/loopback.h"

namespace cli {

std::string plainHTTPConsoleWarning(const std::string& console) {
  if (!urlx::plainHTTPOffLoopback(console)) return "";
  return fmt::format(
      "warning: {} is plain http on an address outside this machine: the API token (and the tunnel's CA "
      "certificate) would travel in clear, readable and changeable on the way; use the Console's https address",
      console);
}

}  // namespace cli
