// The name a forward's session goes by at the Console: "ctl-<host>-<hex>".
#pragma once

#include <string>
#include <string_view>

namespace forward {

// host cut to its first 16 bytes ("unknown" when empty) and six random
// lowercase hex digits from the system's cryptographic source.
std::string sessionName(std::string_view host);
// The machine's host name, or "" when it cannot be read.
std::string hostName();

}  // namespace forward
