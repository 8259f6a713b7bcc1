/*
 * Sorts the text of one JSON-RPC message into an Incoming, answers initialize, and turns other
 * requests into either an immediate Reply or a closure to run as a call. CallTable holds the
 * contexts of pending calls under a mutex, keyed by the JSON text of the request id. cancelTarget
 * builds its key from the same kind of text, which is how a cancellation finds its call.
 */
#include "protocol.h"

#include <fmt/format.h>

#include "jsonio/scanner.h"
#include "mcp/rpc.h"
#include "strs/strs.h"

namespace mcp::detail {

using nlohmann::json;

namespace {

// Fractional numbers, null, booleans and containers are refused; even 1.0 fails, because it parses
// as a float.
bool validId(const json& id) { return id.is_string() || id.is_number_integer(); }

// The parser's exception text without its "[json.exception....] " tag.
std::string parseDetail(const std::exception& e) {
  std::string_view w = e.what();
  if (auto p = w.find("] "); p != std::string_view::npos && w.substr(0, 1) == "[") w.remove_prefix(p + 2);
  return std::string(w);
}

Incoming bad(json id, int code, std::string message) {
  Incoming m;
  m.kind = Incoming::Bad;
  m.id = std::move(id);
  m.code = code;
  m.message = std::move(message);
  return m;
}

// Every list fits one page, so no cursor we could be handed back is valid.
bool hasCursor(const json& params) {
  if (!params.is_object()) return false;
  auto it = params.find("cursor");
  return it != params.end() && !it->is_null();
}

Reply listReply(const json& list, const json& params) {
  if (hasCursor(params)) return Reply::failure(InvalidParams, "invalid params: unknown cursor");
  return Reply::success(list);
}

}  // namespace

Incoming classify(std::string_view text) {
  // A default Incoming has kind Blank, so whitespace alone is not an error.
  if (strs::trim(text).empty()) return {};
  // Deeper documents are refused before parsing: the parser copes, but
  // code that later walks a value recursively would not.
  if (jsonio::nestsTooDeep(text)) {
    return bad(nullptr, ParseError, fmt::format("parse error: nesting deeper than {} levels", jsonio::kMaxDepth));
  }
  json msg;
  try {
    msg = json::parse(text);
  } catch (const json::exception& e) {  // also out_of_range: numbers like 1e400
    std::string detail = parseDetail(e);
    // Out-of-range texts do not begin with "parse error", so the prefix is added here and clients
    // see one form.
    return bad(nullptr, ParseError, strs::hasPrefix(detail, "parse error") ? detail : "parse error: " + detail);
  }
  if (msg.is_array()) return bad(nullptr, InvalidRequest, "invalid request: batches are not supported");
  if (!msg.is_object()) return bad(nullptr, InvalidRequest, "invalid request: a message must be a JSON object");
  auto idIt = msg.find("id");
  bool hasId = idIt != msg.end();
  // An unusable id becomes null here but is not refused yet, so the errors below can still echo a
  // valid id.
  json id = hasId && validId(*idIt) ? *idIt : json(nullptr);
  auto ver = msg.find("jsonrpc");
  // Comparing JSON values also refuses the number 2.0, since it is not the string "2.0".
  if (ver == msg.end() || *ver != "2.0") return bad(id, InvalidRequest, "invalid request: \"jsonrpc\" must be \"2.0\"");
  auto methodIt = msg.find("method");
  if (methodIt == msg.end()) {
    if (hasId && (msg.contains("result") || msg.contains("error"))) {
      Incoming m;
      m.kind = Incoming::Response;
      m.id = *idIt;
      return m;
    }
    return bad(id, InvalidRequest, "invalid request: missing \"method\"");
  }
  if (!methodIt->is_string()) return bad(id, InvalidRequest, "invalid request: \"method\" must be a string");
  Incoming m;
  m.method = methodIt->get<std::string>();
  m.params = msg.contains("params") ? msg["params"] : json(nullptr);
  // Notifications leave before the id and params checks, so their params may be of any JSON type;
  // cancelTarget tests for an object itself.
  if (!hasId) {
    m.kind = Incoming::Notification;
    return m;
  }
  // The key was present, so a null here means either an explicit null or a type validId refuses,
  // such as 1.5.
  if (id.is_null()) return bad(nullptr, InvalidRequest, "invalid request: \"id\" must be a string or an integer");
  if (!m.params.is_null() && !m.params.is_object()) {
    return bad(id, InvalidParams, fmt::format("invalid params: {} takes its params as an object", strs::quote(m.method)));
  }
  m.kind = Incoming::Request;
  m.id = std::move(id);
  return m;
}

Reply initializeReply(const Options& opts, const json& params) {
  // Points into params rather than copying, so it is usable only while params lives.
  const json* ver = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) ver = &*it;
  }
  if (!ver) return Reply::failure(InvalidParams, "invalid params: initialize needs a \"protocolVersion\" string");
  json info = {{"name", opts.info.name}};
  if (!opts.info.title.empty()) info["title"] = opts.info.title;
  info["version"] = opts.info.version;
  if (!opts.info.websiteUrl.empty()) info["websiteUrl"] = opts.info.websiteUrl;
  json r = {
      {"protocolVersion", negotiateVersion(ver->get_ref<const std::string&>())},
      {"capabilities", {{"tools", json::object()}, {"prompts", json::object()}}},
      {"serverInfo", std::move(info)},
  };
  if (!opts.instructions.empty()) r["instructions"] = opts.instructions;
  return Reply::success(std::move(r));
}

// The order of checks decides which error a client gets: ping works before initialize, and an
// unknown method is reported as not found even then. When work is set, it produces the answer and
// the default reply beside it is only a placeholder.
Routed route(const Server::Registry& reg, const Options& opts, const json& toolList, const json& promptList,
             bool initialized, const std::string& method, const json& params) {
  if (method == "ping") return {Reply::success(json::object()), nullptr};
  bool known = method == "tools/list" || method == "tools/call" || method == "prompts/list" || method == "prompts/get";
  if (!known) return {Reply::failure(MethodNotFound, fmt::format("method not found: {}", strs::quote(method))), nullptr};
  if (!initialized) {
    return {Reply::failure(InvalidRequest, fmt::format("invalid request: {} before \"initialize\"", strs::quote(method))),
            nullptr};
  }
  if (method == "tools/list") return {listReply(toolList, params), nullptr};
  if (method == "prompts/list") return {listReply(promptList, params), nullptr};
  if (method == "tools/call") {
    ToolCall call;
    // Params are resolved now, so bad ones are answered without starting a call. The closure owns
    // the arguments but holds only a raw pointer to the tool, which must stay alive until the work
    // has run.
    if (Reply bad = prepareToolCall(reg, params, call); !bad.ok) return {bad, nullptr};
    // Copied so that the closure keeps no reference to opts.
    bool validate = opts.validateOutput;
    return {Reply{}, [call = std::move(call), validate](const ctx::Context& c) {
              return runTool(*call.tool, c, call.arguments, validate);
            }};
  }
  PromptCall call;
  if (Reply bad = preparePromptCall(reg, params, call); !bad.ok) return {bad, nullptr};
  return {Reply{}, [call = std::move(call)](const ctx::Context& c) { return runPrompt(*call.prompt, c, call.arguments); }};
}

std::optional<CancelRequest> cancelTarget(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto rid = params.find("requestId");
  if (rid == params.end() || !validId(*rid)) return std::nullopt;
  std::string reason = "cancelled by the client";
  if (auto r = params.find("reason"); r != params.end() && r->is_string()) reason += ": " + r->get<std::string>();
  // dump keeps the quotes of a string, so the id "7" and the id 7 give different keys.
  return CancelRequest{rid->dump(), std::move(reason)};
}

std::optional<Reply> CallTable::add(const std::string& key, const ctx::Context& c, size_t max) {
  std::lock_guard<std::mutex> g(mu_);
  // The duplicate check comes before the limit, so a reused id is reported as such even when the
  // table is full.
  if (calls_.count(key)) {
    return Reply::failure(InvalidRequest, fmt::format("invalid request: request id {} is already in use", key));
  }
  if (calls_.size() >= max) {
    return Reply::failure(InternalError, fmt::format("server busy: {} calls are already pending", calls_.size()));
  }
  calls_.emplace(key, c);
  return std::nullopt;
}

bool CallTable::remove(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = calls_.find(key);
  if (it == calls_.end()) return false;
  // Must be read before erase, which destroys the stored context.
  bool cancelled = it->second.done();
  calls_.erase(it);
  return cancelled;
}

void CallTable::cancel(const CancelRequest& req) {
  // The context is copied out under the lock and cancelled after its release. The mutex is not
  // recursive, so anything cancel ran on this thread that entered the table, such as remove, would
  // deadlock if the lock were still held.
  std::optional<ctx::Context> target;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = calls_.find(req.key); it != calls_.end()) target = it->second;
  }
  // A cancellation that crosses our answer in flight finds nothing: fine.
  if (target) target->cancel(errs::Wrap(req.reason, ctx::Canceled));
}

size_t CallTable::size() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_.size();
}

}  // namespace mcp::detail
