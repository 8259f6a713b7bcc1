/*
 * Turns the params of tools/call and prompts/get into a checked call before a handler runs. Both
 * prepare functions read the name, look it up in the registry, then fill the out parameter with
 * the entry found and its arguments. Bad input comes back as an InvalidParams reply, and out is
 * complete only when the reply is a success.
 */
#include <fmt/format.h>

#include "mcp/rpc.h"
#include "registry.h"
#include "strs/strs.h"

namespace mcp::detail {

using nlohmann::json;

namespace {

// The pointer aims into params, so it holds only while params lives unchanged. nullptr covers
// params that are no object as well as a name that is missing or not a string.
const std::string* nameOf(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("name");
  if (it == params.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The "arguments" member, or nullptr when it is absent or null.
const json* argumentsOf(const json& params) {
  auto it = params.find("arguments");
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Reply prepareToolCall(const Server::Registry& reg, const json& params, ToolCall& out) {
  const std::string* name = nameOf(params);
  if (!name) return Reply::failure(InvalidParams, "invalid params: tools/call needs a \"name\" string");
  auto t = reg.toolByName.find(*name);
  if (t == reg.toolByName.end()) return Reply::failure(InvalidParams, fmt::format("unknown tool {}", strs::quote(*name)));
  out.tool = t->second;
  // Absent or null arguments leave this empty object in place, so the call has an object to work
  // on either way.
  out.arguments = json::object();
  if (const json* args = argumentsOf(params)) {
    if (!args->is_object()) return Reply::failure(InvalidParams, "invalid params: tool arguments must be an object");
    out.arguments = *args;
  }
  return Reply::success(nullptr);
}

Reply preparePromptCall(const Server::Registry& reg, const json& params, PromptCall& out) {
  const std::string* name = nameOf(params);
  if (!name) return Reply::failure(InvalidParams, "invalid params: prompts/get needs a \"name\" string");
  auto p = reg.promptByName.find(*name);
  if (p == reg.promptByName.end()) {
    return Reply::failure(InvalidParams, fmt::format("unknown prompt {}", strs::quote(*name)));
  }
  std::string q = strs::quote(*name);
  out.prompt = p->second;
  out.arguments.clear();
  if (const json* args = argumentsOf(params)) {
    if (!args->is_object()) return Reply::failure(InvalidParams, "invalid params: prompt arguments must be an object");
    // Names the prompt does not declare are kept; only the value's type is checked here.
    for (const auto& [k, v] : args->items()) {
      if (!v.is_string()) {
        return Reply::failure(InvalidParams, fmt::format("prompt {}: argument {} must be a string", q, strs::quote(k)));
      }
      out.arguments[k] = v.get<std::string>();
    }
  }
  // Missing names are gathered first so that one reply lists them all. Presence is what counts: a
  // required argument given as "" is not missing.
  std::vector<std::string> missing;
  for (const auto& a : out.prompt->arguments) {
    if (a.required && out.arguments.count(a.name) == 0) missing.push_back(strs::quote(a.name));
  }
  if (!missing.empty()) {
    return Reply::failure(InvalidParams,
                          fmt::format("prompt {}: missing required arguments: {}", q, strs::join(missing, ", ")));
  }
  return Reply::success(nullptr);
}

}  // namespace mcp::detail
