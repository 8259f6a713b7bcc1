#pragma once

#include <string_view>

namespace urlx {

// localhost, *.localhost, 127.0.0.0/8, ::1 and IPv4-mapped 127/8: names
// whose traffic never leaves this machine.
bool isLoopbackHost(std::string_view host);

// An http:// address whose host is not a loopback one: whatever travels to
// it can be read and changed on the way. False for https and for text that
// does not parse.
bool plainHTTPOffLoopback(std::string_view url);

}  // namespace urlx
