/*
 * Builds tool results and their JSON form, and runs a tool's handler between a check of its
 * arguments and a check of its output. runTool sorts what goes wrong into two kinds: bad arguments
 * and ordinary handler failures become a successful Reply whose result has isError set, while RPC
 * errors, other exceptions and invalid output become a failed Reply with a code.
 */
#include <fmt/format.h>

#include "mcp/rpc.h"
#include "registry.h"
#include "strs/strs.h"

namespace mcp {

using nlohmann::json;

CallResult CallResult::structured(json value) {
  CallResult r;
  // The text block carries the same value as compact JSON, and has to be made before value is
  // moved. Invalid UTF-8 is replaced, where the default handler would throw.
  r.content.push_back({value.dump(-1, ' ', false, json::error_handler_t::replace)});
  r.structuredContent = std::move(value);
  return r;
}

CallResult CallResult::error(std::string text) {
  CallResult r;
  r.content.push_back({std::move(text)});
  r.isError = true;
  return r;
}

CallResult CallResult::text(std::string text) {
  CallResult r;
  r.content.push_back({std::move(text)});
  return r;
}

// The code travels as a payload, which runTool looks for with errs::as, so a handler can choose
// the code of its failure by raising this error.
errs::Error rpcError(int code, std::string message) {
  return errs::Error::withPayload(std::make_shared<RPCError>(code, std::move(message)));
}

namespace detail {

json toolListEntry(const Tool& t) {
  json e = json::object();
  e["name"] = t.name;
  if (!t.title.empty()) e["title"] = t.title;
  if (!t.description.empty()) e["description"] = t.description;
  e["inputSchema"] = t.inputSchema;
  if (!t.outputSchema.is_null()) e["outputSchema"] = t.outputSchema;
  if (t.annotations) {
    const auto& a = *t.annotations;
    json aj = json::object();
    if (a.title) aj["title"] = *a.title;
    // The test is whether the hint was set, not its value, so an explicit false is still written.
    if (a.readOnlyHint) aj["readOnlyHint"] = *a.readOnlyHint;
    if (a.destructiveHint) aj["destructiveHint"] = *a.destructiveHint;
    if (a.idempotentHint) aj["idempotentHint"] = *a.idempotentHint;
    if (a.openWorldHint) aj["openWorldHint"] = *a.openWorldHint;
    // Annotations with no field set add no key.
    if (!aj.empty()) e["annotations"] = std::move(aj);
  }
  return e;
}

json callResultJSON(const CallResult& r) {
  json content = json::array();
  for (const auto& c : r.content) content.push_back({{"type", "text"}, {"text", c.text}});
  json out = {{"content", std::move(content)}};
  if (r.structuredContent) out["structuredContent"] = *r.structuredContent;
  if (r.isError) out["isError"] = true;
  return out;
}

Reply runTool(const CompiledTool& t, const ctx::Context& ctx, const json& arguments, bool validateOutput) {
  // The handler never sees arguments that fail the schema.
  if (auto err = t.input.validate(arguments)) {
    return Reply::success(callResultJSON(CallResult::error("validating \"arguments\": " + err.message())));
  }
  CallResult r;
  try {
    r = t.tool.handler(ctx, arguments);
  } catch (const errs::Failure& f) {
    // Only a failure carrying an RPCError fails the request itself; any other is reported as the
    // tool's own result.
    if (auto* rpc = errs::as<RPCError>(f.error())) return Reply::failure(rpc->code(), f.error().message());
    return Reply::success(callResultJSON(CallResult::error(f.error().message())));
  } catch (const std::exception& e) {
    return Reply::failure(InternalError, fmt::format("tool {}: {}", strs::quote(t.tool.name), e.what()));
  } catch (...) {
    return Reply::failure(InternalError, fmt::format("tool {}: unknown exception", strs::quote(t.tool.name)));
  }
  // Applies even with validateOutput off, and to error results too.
  if (r.structuredContent && !r.structuredContent->is_object()) {
    return Reply::failure(InternalError, fmt::format("tool {} returned structured content that is not an object",
                                                     strs::quote(t.tool.name)));
  }
  // Error results skip the schema, since they need not have the promised shape.
  if (validateOutput && t.output && !r.isError) {
    if (!r.structuredContent) {
      return Reply::failure(InternalError,
                            "validating tool output: the tool has an output schema but returned no structured content");
    }
    if (auto err = t.output->validate(*r.structuredContent)) {
      return Reply::failure(InternalError, "validating tool output: " + err.message());
    }
  }
  return Reply::success(callResultJSON(r));
}

}  // namespace detail
}  // namespace mcp
