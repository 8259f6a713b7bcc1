#pragma once

#include <string>

namespace cli {

// The warning for a Console reached over plain http on an address outside
// this machine, without a line feed; "" for https and loopback addresses.
// Such a Console still works: the user may have a reason.
std::string plainHTTPConsoleWarning(const std::string& console);

}  // namespace cli
