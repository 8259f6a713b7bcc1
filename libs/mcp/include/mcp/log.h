// The logging hook of the server. Nothing but protocol lines goes to the
// output, so the server reports what it notices through this callback.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogAttr {
  std::string key;
  std::string value;
};

// Called from any of the server's threads, possibly at once; the callee
// serialises its own output.
using Logger = std::function<void(LogLevel, std::string_view message, const std::vector<LogAttr>& attrs)>;

}  // namespace mcp
