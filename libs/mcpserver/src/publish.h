// The argument checks the publishing tools share. Each raises the calling
// tool's argument error, so a bad value never reaches the Console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tool.h"

namespace mcpserver {

// v trimmed and lower-cased; fallback when that leaves nothing.
std::string choice(std::string_view v, std::string_view fallback);

// An app name: it becomes the first label of a public hostname.
std::string requireAppName(const call& c, std::string_view app);
// none (the default) or halvane.
std::string requireAuth(const call& c, std::string_view auth);
// tcp (the default) or udp.
std::string requireRawProto(const call& c, std::string_view proto);
// 1 to 65535; fix says which port the tool wants.
void requirePort(const call& c, int64_t port, std::string_view fix);

// A read that failed after a change was made, as a warning names it: its
// code and the error's own text.
std::string briefly(const errs::Error& err);

}  // namespace mcpserver
