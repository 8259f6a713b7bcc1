#include "tool.h"

#include <fmt/core.h>

#include "strs/strs.h"

namespace mcpserver {

std::string requireHost(const call& c, std::string_view daemon, std::string_view example) {
  return requireHostFix(
      c, daemon,
      fmt::format("a host is \"username/daemon\", for example '{}'. Call host_list and copy a \"daemon\" value", example));
}

std::string requireHostFix(const call& c, std::string_view daemon, std::string_view fix) {
  std::string name(strs::trim(daemon));
  if (name.find('/') == std::string::npos) {
    c.fail(fmt::format("daemon {} is not a fully qualified host name.", strs::quote(name)), fix);
  }
  return name;
}

std::string requireTarget(const call& c, std::string_view target) { return requireAppTarget(c.tool, target); }

void confirmGate(const call& c, bool confirm, std::string_view detail, std::string_view fix) {
  if (!confirm) c.fail(detail, fix);
}

std::string describe(const toolSpec& spec) {
  if (!spec.scope) return spec.text;
  return fmt::format("{} Requires an API token with the {} scope.", spec.text, spec.scope);
}

namespace detail {

nlohmann::json frame(const std::weak_ptr<deps>& d, const toolSpec& spec, const ctx::Context& c,
                     const nlohmann::json& args, const std::function<void(const nlohmann::json&)>& decode,
                     const std::function<nlohmann::json(const call&)>& body) {
  std::shared_ptr<deps> dp = d.lock();
  if (!dp) errs::raise("the server is shutting down");
  CallRequest req{spec.name, args};
  std::optional<session> s;
  errs::Error err = errs::capture([&] { s.emplace(dp->open(c, req)); });
  if (err) failTool(spec.name, err);
  errs::Error bad = errs::capture([&] { decode(args); });
  if (bad) failArg(spec.name, bad.message(), "re-read this tool's argument documentation");
  return body(call{c, *s, dp->now(), spec.name});
}

mcp::Tool protocolTool(const toolSpec& spec, nlohmann::json inputSchema, nlohmann::json outputSchema) {
  mcp::Tool t;
  t.name = spec.name;
  t.title = spec.title;
  t.description = describe(spec);
  t.inputSchema = std::move(inputSchema);
  t.outputSchema = std::move(outputSchema);
  mcp::ToolAnnotations a;
  a.title = spec.title;
  if (has(spec.hints, hint::readOnly)) a.readOnlyHint = true;
  if (has(spec.hints, hint::destructive)) a.destructiveHint = true;
  if (has(spec.hints, hint::idempotent)) a.idempotentHint = true;
  if (has(spec.hints, hint::openWorld)) a.openWorldHint = true;
  t.annotations = a;
  return t;
}

}  // namespace detail

}  // namespace mcpserver
