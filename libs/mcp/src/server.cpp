/*
 * Registers tools and prompts, then makes them available over a pair of descriptors or through
 * direct calls in the same process. A definition is checked, and a tool's schemas compiled, before
 * anything is stored, so one that fails a check leaves the registry as it was. serve builds both
 * list answers once and hands them to a Session, so nothing may be added while the serving flag is
 * set. callTool and getPrompt go through a prepare step and a run step, and turn a failed Reply
 * into a thrown error.
 */
#include "mcp/server.h"

#include "mcp/rpc.h"

#include <set>

#include <fmt/format.h>

#include "registry.h"
#include "session.h"
#include "strs/strs.h"

namespace mcp {

using nlohmann::json;

// The order matters: the first entry is the answer to a version that is not in the list.
const std::vector<std::string> supportedProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// "2025-03-26" comes back unchanged, while an unlisted "2023-01-01" gives "2025-11-25". A mismatch
// is thus answered with a counter-offer, not an error.
std::string negotiateVersion(std::string_view requested) {
  for (const auto& v : supportedProtocolVersions) {
    if (v == requested) return v;
  }
  return supportedProtocolVersions.front();
}

namespace {

// Length is counted in bytes: 128 pass, 129 do not. The explicit ranges keep the result
// independent of the locale and refuse every byte of a non-ASCII character.
bool validToolName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// is_object comes first because value() throws on anything else. A missing "type" reads as null
// and so compares unequal.
bool objectSchema(const json& s) { return s.is_object() && s.value("type", json()) == "object"; }

// Puts what in front of the compile error, so the message names the tool and which of its two
// schemas is wrong.
Schema compileFor(const std::string& what, const json& s) {
  try {
    return Schema::compile(s);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(what, f.error()));
  }
}

}  // namespace

Server::Server(Options opts) : opts_(std::move(opts)), reg_(std::make_unique<Registry>()) {}

Server::~Server() = default;

void Server::addTool(Tool tool) {
  std::string q = strs::quote(tool.name);
  if (reg_->serving) errs::raisef("tool {}: tools must be added before serving", q);
  if (!validToolName(tool.name)) {
    errs::raisef("tool {}: a tool name is 1 to 128 characters of A-Z, a-z, 0-9, '_', '-' and '.'", q);
  }
  if (reg_->toolByName.count(tool.name)) errs::raisef("tool {}: already added", q);
  if (!tool.handler) errs::raisef("tool {}: no handler", q);
  if (!objectSchema(tool.inputSchema)) errs::raisef("tool {}: the input schema must have \"type\": \"object\"", q);
  Schema input = compileFor(fmt::format("tool {}: input schema", q), tool.inputSchema);
  std::optional<Schema> output;
  if (!tool.outputSchema.is_null()) {
    if (!objectSchema(tool.outputSchema)) errs::raisef("tool {}: the output schema must have \"type\": \"object\"", q);
    output = compileFor(fmt::format("tool {}: output schema", q), tool.outputSchema);
  }
  // The schemas are compiled above because this line moves tool away; from here on its name is
  // read through c.
  auto c = std::make_unique<detail::CompiledTool>(detail::CompiledTool{std::move(tool), std::move(input), std::move(output)});
  // The index holds a plain pointer into the heap object that tools owns, which stays put when the
  // vector grows.
  reg_->toolByName.emplace(c->tool.name, c.get());
  reg_->tools.push_back(std::move(c));
}

void Server::addPrompt(Prompt prompt) {
  std::string q = strs::quote(prompt.name);
  if (reg_->serving) errs::raisef("prompt {}: prompts must be added before serving", q);
  if (prompt.name.empty()) errs::raise("a prompt needs a name");
  if (reg_->promptByName.count(prompt.name)) errs::raisef("prompt {}: already added", q);
  if (!prompt.handler) errs::raisef("prompt {}: no handler", q);
  std::set<std::string> seen;
  for (const auto& a : prompt.arguments) {
    if (a.name.empty()) errs::raisef("prompt {}: an argument needs a name", q);
    if (!seen.insert(a.name).second) errs::raisef("prompt {}: argument {} is listed twice", q, strs::quote(a.name));
  }
  auto p = std::make_unique<Prompt>(std::move(prompt));
  reg_->promptByName.emplace(p->name, p.get());
  reg_->prompts.push_back(std::move(p));
}

// Walks the vector, not the name index, so tools are listed in the order they were added.
json Server::listTools() const {
  json tools = json::array();
  for (const auto& t : reg_->tools) tools.push_back(detail::toolListEntry(t->tool));
  return {{"tools", std::move(tools)}};
}

json Server::listPrompts() const {
  json prompts = json::array();
  for (const auto& p : reg_->prompts) prompts.push_back(detail::promptListEntry(*p));
  return {{"prompts", std::move(prompts)}};
}

namespace {

json unwrap(const detail::Reply& r) {
  if (!r.ok) errs::raise(rpcError(r.code, r.message));
  return r.result;
}

// Null arguments leave the key out altogether instead of sending an explicit null.
json callParams(std::string_view name, const json& arguments) {
  json params = {{"name", name}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return params;
}

}  // namespace

// The first unwrap throws before the handler can run, so call.tool is read only after a successful
// prepare. A handler's ordinary failure does not throw here: runTool returns it as a result with
// isError set.
json Server::callTool(const ctx::Context& ctx, std::string_view name, const json& arguments) const {
  detail::ToolCall call;
  unwrap(detail::prepareToolCall(*reg_, callParams(name, arguments), call));
  return unwrap(detail::runTool(*call.tool, ctx, call.arguments, opts_.validateOutput));
}

json Server::getPrompt(const ctx::Context& ctx, std::string_view name, const json& arguments) const {
  detail::PromptCall call;
  unwrap(detail::preparePromptCall(*reg_, callParams(name, arguments), call));
  return unwrap(detail::runPrompt(*call.prompt, ctx, call.arguments));
}

void Server::serve(const ctx::Context& ctx, int in, int out) {
  if (reg_->serving) errs::raise("mcp: this server is already serving");
  reg_->serving = true;
  // Clears the flag on a throw as well. session is declared later and so destroyed first, which
  // joins its threads before tools can be added again.
  struct Reset {
    Registry* r;
    ~Reset() { r->serving = false; }
  } reset{reg_.get()};
  detail::Session session(*reg_, opts_, listTools(), listPrompts(), ctx, in, out);
  session.run();
}

}  // namespace mcp
