// How a prompt is described, classified, rendered and registered.
#include "mcpserver/prompts.h"

#include <fmt/core.h>

#include <algorithm>

#include "mcp/prompt.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcpserver/errors.h"
#include "mcpserver/registry.h"
#include "mcpserver/schema.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// The hints of a row of the tool table, built or still to come; a name the
// table lacks stops the program.
hint tableHints(const promptDef& p, const std::string& tool) {
  if (const toolSpec* t = findTool(tool)) return t->hints;
  for (const pendingTool& t : pendingTools()) {
    if (tool == t.name) return t.hints;
  }
  // Control must not come back from here, as there are no hints to return.
  fatalf(fmt::format("mcpserver: prompt {} names unknown tool {}", strs::quote(p.name), strs::quote(tool)));
}

// Needed because all_of is true for an empty list: a prompt without tools would otherwise pass as
// both read-only and served.
void requireTools(const promptDef& p) {
  if (p.tools.empty()) fatalf(fmt::format("mcpserver: prompt {} names no tools, so it cannot be classified", strs::quote(p.name)));
}

}  // namespace

std::string promptArg::description() const {
  std::string s = desc;
  // Each added sentence brings its own leading space, so desc should end as a complete sentence.
  if (!enum_.empty()) s += " One of: " + strs::join(enum_, ", ") + ".";
  s += " Optional; omitted becomes " + strs::quote(fallback) + ".";
  return s;
}

// One tool without the hint makes the whole prompt not read-only. The search stops at that tool,
// so names after it are not looked up here.
bool promptDef::readOnly() const {
  requireTools(*this);
  return std::all_of(tools.begin(), tools.end(),
                     [&](const std::string& t) { return has(tableHints(*this, t), hint::readOnly); });
}

bool promptDef::served() const {
  requireTools(*this);
  return std::all_of(tools.begin(), tools.end(), [&](const std::string& t) {
    // Called only for its check: an unknown name stops the program instead of passing for a tool
    // not built yet.
    tableHints(*this, t);
    return findTool(t) != nullptr;
  });
}

// Goes through the declared args, so an argument the prompt does not declare is ignored.
std::string promptDef::render(const std::map<std::string, std::string>& arguments) const {
  std::string text = strs::join(body, "\n");
  for (const promptArg& a : args) {
    auto given = arguments.find(a.name);
    std::string value(given == arguments.end() ? std::string_view() : strs::trim(given->second));
    // Runs before the fallback is filled in, so a blank value passes and the fallback itself is
    // not held to the accepted values.
    if (!value.empty() && !a.enum_.empty() && std::find(a.enum_.begin(), a.enum_.end(), value) == a.enum_.end()) {
      failArg("prompt " + name, fmt::format("{}={} is not one of the accepted values", a.name, strs::quote(value)),
              fmt::format("call prompts/get again with {} set to one of: {}", a.name, strs::join(a.enum_, ", ")));
    }
    if (value.empty()) value = a.fallback;
    std::string mark = "{{" + a.name + "}}";
    // Continues after the inserted text, since a value holding its own mark would otherwise be
    // replaced for ever. In "Check {{host}} now" with db1, the mark is found at 6 and the search
    // goes on from 9.
    for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size()) {
      text.replace(at, mark.size(), value);
    }
  }
  // A mark in the body with no entry in args is still there after the loop; raising keeps a
  // half-filled prompt from reaching the client.
  if (size_t at = text.find("{{"); at != std::string::npos) {
    errs::raisef("mcpserver: prompt {} has an unsubstituted placeholder at {}", strs::quote(name),
                 strs::quote(strs::cutUTF8(std::string_view(text).substr(at), 24)));
  }
  return text;
}

void addPrompts(mcp::Server& srv, bool readOnly) {
  for (const promptDef& def : promptDefs()) {
    // Both are asked of every prompt, so a misnamed tool stops the program
    // whatever the mode.
    bool ro = def.readOnly();
    // A prompt is left out as long as one of its tools is not built, and in read-only mode also
    // when one of them lacks the read-only hint.
    if (!def.served() || (readOnly && !ro)) continue;
    mcp::Prompt p;
    p.name = def.name;
    p.title = def.title;
    p.description = def.desc;
    for (const promptArg& a : def.args) p.arguments.push_back({a.name, a.description(), false});
    // The handler keeps only this pointer and runs after the loop has ended, so the definitions
    // must stay in place as long as the server can call it.
    const promptDef* d = &def;
    p.handler = [d](const ctx::Context&, const std::map<std::string, std::string>& arguments) {
      std::string text;
      if (errs::Error err = errs::capture([&] { text = d->render(arguments); })) {
        // A bad value is the caller's to fix: invalid params, with the
        // rendered text as the message.
        if (errs::is(err, errBadArgument)) errs::raise(mcp::rpcError(mcp::InvalidParams, err.message()));
        // Other errors are passed on unchanged, so they are not reported as the caller's mistake.
        errs::raise(err);
      }
      return mcp::GetPromptResult{d->desc, {{"user", text}}};
    };
    srv.addPrompt(std::move(p));
  }
}

}  // namespace mcpserver
