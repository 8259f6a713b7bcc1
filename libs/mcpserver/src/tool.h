// What every tool file uses: the call object a handler receives, the guards
// the tools share, and bindTool, which turns a handler from a typed input to
// a typed output into a registry entry.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "jsonio/schema.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "mcpserver/errors.h"
#include "mcpserver/outcome.h"
#include "mcpserver/registry.h"
#include "mcpserver/server.h"
#include "mcpserver/session.h"

namespace mcpserver {

// One tool call: its context, its session with the Console, the time it
// started, and the tool's own name, which every error it raises carries.
struct call {
  const ctx::Context& ctx;
  const session& s;
  TimePoint now;
  std::string_view tool;

  const apiclient::Client& api() const { return s.client(); }

  // Runs f; a failure it throws becomes this tool's error (classified).
  template <class F>
  auto console(F&& f) const -> decltype(f()) {
    return consoleCall(tool, std::forward<F>(f));
  }
  // An argument error of this tool.
  [[noreturn]] void fail(std::string_view detail, std::string_view fix) const { failArg(tool, detail, fix); }
};

// The trimmed "username/daemon" in daemon, or this tool's argument error
// naming it (example: the host the fix suggests, such as "alice/vm1").
std::string requireHost(const call& c, std::string_view daemon, std::string_view example = "alice/vm1");
// The same check with a fix of the tool's own wording.
std::string requireHostFix(const call& c, std::string_view daemon, std::string_view fix);
// The trimmed "username/daemon/app" in target, or this tool's argument
// error.
std::string requireTarget(const call& c, std::string_view target);
// Refuses a destructive call whose confirm is false: detail says what would
// go, and the fix asks to call again with confirm true.
void confirmGate(const call& c, bool confirm, std::string_view detail,
                 std::string_view fix = "call again with the same arguments and confirm: true");

// The description as the agent sees it: the tool's own text, then the
// scope sentence.
std::string describe(const toolSpec& spec);

namespace detail {
// The shared frame of every handler: opens the session (a failure is the
// tool's error) and decodes the arguments checked against the tool's input
// schema (a failure is its argument error), then hands both to body.
nlohmann::json frame(const std::weak_ptr<deps>& d, const toolSpec& spec, const nlohmann::json& inputSchema,
                     const ctx::Context& c, const nlohmann::json& args,
                     const std::function<void(const nlohmann::json&)>& decode,
                     const std::function<nlohmann::json(const call&)>& body);
mcp::Tool protocolTool(const toolSpec& spec, nlohmann::json inputSchema, nlohmann::json outputSchema);
}  // namespace detail

// The spec with its handler bound: Out handler(const call&, const In&).
// inputSchema replaces the schema generated from In where a tool puts
// closed vocabularies in after generation (enumSchema).
template <class In, class Out>
toolSpec bindTool(toolSpec spec, Out (*handler)(const call&, const In&),
                  std::optional<nlohmann::json> inputSchema = std::nullopt) {
  spec.add = [handler, inputSchema](mcp::Server& srv, const std::shared_ptr<deps>& d, const toolSpec& self) {
    auto schema = std::make_shared<const nlohmann::json>(inputSchema ? *inputSchema : jsonio::inputSchema<In>());
    mcp::Tool t = detail::protocolTool(self, *schema, jsonio::outputSchema<Out>());
    std::weak_ptr<deps> weak = d;
    const toolSpec* sp = &self;
    t.handler = [handler, weak, sp, schema](const ctx::Context& c, const nlohmann::json& args) {
      auto in = std::make_shared<In>();
      nlohmann::json out = detail::frame(
          weak, *sp, *schema, c, args, [in](const nlohmann::json& a) { jsonio::fromJSON(a, *in); },
          [handler, in](const call& cl) { return jsonio::toJSON(handler(cl, *in)); });
      return mcp::CallResult::structured(std::move(out));
    };
    srv.addTool(std::move(t));
  };
  return spec;
}

}  // namespace mcpserver
