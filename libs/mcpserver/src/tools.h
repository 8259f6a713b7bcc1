// What the tool files share: the registration helper that wraps every
// handler in the common frame, and the add functions of the registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "jsonio/schema.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "mcpserver/errors.h"
#include "mcpserver/server.h"
#include "mcpserver/session.h"

namespace mcpserver {

// The description as the agent sees it: the tool's own text, then the
// scope sentence of its registry row.
std::string describe(const toolDef& def, const std::string& text);

// Registers a tool whose handler takes In and returns Out, inside the frame
// every tool shares: open the session (a failure is the tool's error), then
// run the body, which throws argError/toolError failures itself.
template <class In, class Out>
void registerTool(mcp::Server& srv, const std::shared_ptr<deps>& d, const toolDef& def, const std::string& text,
                  std::function<Out(const ctx::Context&, const session&, const In&)> body) {
  mcp::Tool t;
  t.name = def.name;
  t.title = def.title;
  t.description = describe(def, text);
  t.inputSchema = jsonio::inputSchema<In>();
  t.outputSchema = jsonio::outputSchema<Out>();
  mcp::ToolAnnotations a;
  a.title = def.title;
  if (def.readOnlyHint) a.readOnlyHint = true;
  if (def.destructiveHint) a.destructiveHint = true;
  if (def.idempotentHint) a.idempotentHint = true;
  if (def.openWorldHint) a.openWorldHint = true;
  t.annotations = a;
  std::string name = def.name;
  std::weak_ptr<deps> weak = d;
  t.handler = [name, weak, body](const ctx::Context& c, const nlohmann::json& args) {
    std::shared_ptr<deps> dp = weak.lock();
    if (!dp) errs::raise("the server is shutting down");
    CallRequest req{name, args};
    std::optional<session> s;
    errs::Error err = errs::capture([&] { s.emplace(dp->open(c, req)); });
    if (err) failTool(name, err);
    In in{};
    errs::Error bad = errs::capture([&] { jsonio::fromJSON(args, in); });
    if (bad) failArg(name, bad.message(), "re-read this tool's argument documentation");
    Out out = body(c, *s, in);
    return mcp::CallResult::structured(jsonio::toJSON(out));
  };
  srv.addTool(std::move(t));
}

void addHostEnroll(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addHostList(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addHostRemove(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addHostReverseProxyEnable(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addHostReverseProxyDisable(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addServiceList(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);
void addServiceStatus(mcp::Server&, const std::shared_ptr<deps>&, const toolDef&);

}  // namespace mcpserver
