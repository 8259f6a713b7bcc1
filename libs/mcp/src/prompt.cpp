/*
 * Turns a registered prompt into the JSON entry that lists it and, for a prompts/get, into the
 * Reply that carries its messages. runPrompt calls the handler first and builds JSON only from a
 * result it returned; whatever the handler throws becomes a failure Reply.
 */
#include <fmt/format.h>

#include "mcp/rpc.h"
#include "registry.h"
#include "strs/strs.h"

namespace mcp::detail {

using nlohmann::json;

json promptListEntry(const Prompt& p) {
  json e = json::object();
  e["name"] = p.name;
  // Optional members are left out when empty rather than sent as empty strings.
  if (!p.title.empty()) e["title"] = p.title;
  if (!p.description.empty()) e["description"] = p.description;
  if (!p.arguments.empty()) {
    json args = json::array();
    for (const auto& a : p.arguments) {
      json aj = {{"name", a.name}};
      if (!a.description.empty()) aj["description"] = a.description;
      if (a.required) aj["required"] = true;
      args.push_back(std::move(aj));
    }
    e["arguments"] = std::move(args);
  }
  return e;
}

Reply runPrompt(const Prompt& p, const ctx::Context& ctx, const std::map<std::string, std::string>& arguments) {
  GetPromptResult r;
  try {
    r = p.handler(ctx, arguments);
  } catch (const errs::Failure& f) {
    // A handler chooses its own JSON-RPC code by raising an RPCError; other failures are reported
    // as InternalError.
    if (auto* rpc = errs::as<RPCError>(f.error())) return Reply::failure(rpc->code(), f.error().message());
    return Reply::failure(InternalError, f.error().message());
  } catch (const std::exception& e) {
    return Reply::failure(InternalError, fmt::format("prompt {}: {}", strs::quote(p.name), e.what()));
  } catch (...) {
    return Reply::failure(InternalError, fmt::format("prompt {}: unknown exception", strs::quote(p.name)));
  }
  json messages = json::array();
  for (const auto& m : r.messages) {
    // One bad role fails the whole reply, so messages already converted are dropped and the client
    // never sees a partial list.
    if (m.role != "user" && m.role != "assistant") {
      return Reply::failure(InternalError, fmt::format("prompt {}: message role {} is neither \"user\" nor \"assistant\"",
                                                       strs::quote(p.name), strs::quote(m.role)));
    }
    messages.push_back({{"role", m.role}, {"content", {{"type", "text"}, {"text", m.text}}}});
  }
  json out = json::object();
  if (!r.description.empty()) out["description"] = r.description;
  out["messages"] = std::move(messages);
  return Reply::success(std::move(out));
}

}  // namespace mcp::detail
