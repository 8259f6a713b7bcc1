// Prompts: named message templates the client lists and fills in.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"

namespace mcp {

struct PromptArgument {
  std::string name{};
  std::string description{};
  bool required = false;
};

struct PromptMessage {
  std::string role{};  // "user" or "assistant"
  std::string text{};
};

struct GetPromptResult {
  std::string description{};  // omitted when empty
  std::vector<PromptMessage> messages{};
};

// Receives the arguments the client sent (every required one is present). A
// thrown errs::Failure becomes a JSON-RPC error: with the code of an RPCError
// it carries, else an internal error with its message.
using PromptHandler = std::function<GetPromptResult(const ctx::Context& ctx, const std::map<std::string, std::string>& arguments)>;

struct Prompt {
  std::string name{};
  std::string title{};
  std::string description{};
  std::vector<PromptArgument> arguments{};
  PromptHandler handler{};
};

}  // namespace mcp
