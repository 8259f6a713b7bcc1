// What port-forward checks about the Console before it trusts it with the
// tunnel.
#pragma once

#include <string>

namespace forward {

// The warning to show when the Console is reached over plain http on an
// address outside this machine: the CA fetched that way becomes the
// tunnel's only trust anchor and the token travels in clear. Empty when
// the address is https or a loopback one.
std::string plainHTTPWarning(const std::string& consoleURL);

// The error text for an Info record without a control port.
inline constexpr const char* kNoControlPort =
    "the Console did not say which control port the tunnel uses (its info record has no control_port): it is "
    "too old for port-forward or misconfigured; ask its operator";

}  // namespace forward
