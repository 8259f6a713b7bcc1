/*
 * Builds the warning only for a plain http address off loopback that also parses; a parse failure
 * gives an empty string, not an error.
 */
#include "forward/console_checks.h"

#include <fmt/format.h>

#include "strs/strs.h"
#include "urlx/url.h"
#include "urlx/loopback.h"

namespace forward {

std::string plainHTTPWarning(const std::string& consoleURL) {
  urlx::URL u;
  if (!urlx::plainHTTPOffLoopback(consoleURL) || urlx::parse(consoleURL, &u)) return "";
  return fmt::format(
      "warning: the Console at {} is plain http: anyone on the path can read your API token and impersonate the "
      "Console's control port; use an https Console address",
      u.host);
}

}  // namespace forward
