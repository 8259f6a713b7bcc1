// Tools: what a server offers for tools/list and runs for tools/call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ctx/context.h"

namespace mcp {

// Hints for the client about a tool's behaviour; only the members that are
// set are sent.
struct ToolAnnotations {
  std::optional<std::string> title{};
  std::optional<bool> readOnlyHint{};
  std::optional<bool> destructiveHint{};
  std::optional<bool> idempotentHint{};
  std::optional<bool> openWorldHint{};
};

// One text content item of a tool result.
struct TextContent {
  std::string text;
};

struct CallResult {
  // A JSON object when set.
  std::optional<nlohmann::json> structuredContent;
  std::vector<TextContent> content;
  bool isError = false;

  // The structured value plus one text item holding the same value as
  // compact JSON, for clients that only read text. value must be an object.
  static CallResult structured(nlohmann::json value);
  // An error-flagged result with one text item.
  static CallResult error(std::string text);
  // A plain result with one text item.
  static CallResult text(std::string text);
};

// Runs one call. The arguments have passed the tool's input schema. A thrown
// errs::Failure becomes an error-flagged result carrying its message (or a
// JSON-RPC error when it carries an RPCError); any other exception becomes a
// JSON-RPC internal error. Handlers must return promptly once ctx ends.
using ToolHandler = std::function<CallResult(const ctx::Context& ctx, const nlohmann::json& arguments)>;

struct Tool {
  std::string name{};  // 1-128 of A-Z a-z 0-9 _ - .
  std::string title{};
  std::string description{};
  nlohmann::json inputSchema{};   // an object schema with "type": "object"
  nlohmann::json outputSchema{};  // null for none; else an object schema
  std::optional<ToolAnnotations> annotations{};
  ToolHandler handler{};
};

}  // namespace mcp
