// The server's registered tools and prompts, compiled for serving, and the
// pieces of protocol messages built from them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/prompt.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tool.h"

namespace mcp::detail {

struct CompiledTool {
  Tool tool;
  Schema input;
  std::optional<Schema> output;
};

// What a request handler answers: a result, or a JSON-RPC error.
struct Reply {
  bool ok = true;
  nlohmann::json result;
  int code = 0;
  std::string message;

  static Reply success(nlohmann::json r) { return Reply{true, std::move(r), 0, {}}; }
  static Reply failure(int code, std::string message) { return Reply{false, nullptr, code, std::move(message)}; }
};

struct ToolCall {
  const CompiledTool* tool = nullptr;
  nlohmann::json arguments;
};
struct PromptCall {
  const Prompt* prompt = nullptr;
  std::map<std::string, std::string> arguments;
};

nlohmann::json toolListEntry(const Tool& t);
nlohmann::json promptListEntry(const Prompt& p);
nlohmann::json callResultJSON(const CallResult& r);

// Runs one tools/call on the calling thread: input validation, the handler,
// and (when asked) output validation.
Reply runTool(const CompiledTool& t, const ctx::Context& ctx, const nlohmann::json& arguments, bool validateOutput);

// Runs one prompts/get whose arguments were already checked.
Reply runPrompt(const Prompt& p, const ctx::Context& ctx, const std::map<std::string, std::string>& arguments);

}  // namespace mcp::detail

namespace mcp::detail {
// Resolve the params of tools/call and prompts/get; an invalid-params failure
// when the name is unknown or the arguments are unusable.
Reply prepareToolCall(const Server::Registry& reg, const nlohmann::json& params, ToolCall& out);
Reply preparePromptCall(const Server::Registry& reg, const nlohmann::json& params, PromptCall& out);

}  // namespace mcp::detail

namespace mcp {

struct Server::Registry {
  std::vector<std::unique_ptr<detail::CompiledTool>> tools;
  std::map<std::string, const detail::CompiledTool*, std::less<>> toolByName;
  std::vector<std::unique_ptr<Prompt>> prompts;
  std::map<std::string, const Prompt*, std::less<>> promptByName;
  bool serving = false;
};

}  // namespace mcp
