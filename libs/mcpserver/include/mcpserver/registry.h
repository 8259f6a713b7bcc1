// The tool registry: every tool of this build, in the order of the tool
// table, each one typed binding made in its own file (src/tools/).
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace mcp {
class Server;
}

namespace mcpserver {

class deps;

// The annotations a tool carries, as named flags.
enum class hint : unsigned { none = 0, readOnly = 1, destructive = 2, idempotent = 4, openWorld = 8 };
constexpr hint operator|(hint a, hint b) { return static_cast<hint>(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }
constexpr bool has(hint set, hint h) { return (static_cast<unsigned>(set) & static_cast<unsigned>(h)) != 0; }

struct toolSpec {
  const char* name = nullptr;
  const char* title = nullptr;
  hint hints = hint::none;
  // The scope sentence that ends the description; null where the text
  // says itself that no scope covers the tool.
  const char* scope = nullptr;
  const char* text = nullptr;
  // Registers the tool with the protocol server (made by bindTool).
  std::function<void(mcp::Server&, const std::shared_ptr<deps>&, const toolSpec&)> add{};

  // Read-only tools are the ones offered in read-only mode.
  bool readOnly() const { return has(hints, hint::readOnly); }
};

const std::vector<const toolSpec*>& toolRegistry();

// A row of the tool table this build does not serve yet. Prompts that drive
// it are classified from these hints and held back until it is built.
struct pendingTool {
  const char* name;
  hint hints;
};
const std::vector<pendingTool>& pendingTools();
// The spec of a registered tool, or null.
const toolSpec* findTool(std::string_view name);

}  // namespace mcpserver
