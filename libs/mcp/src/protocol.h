// What every transport does with a JSON-RPC message the same way: telling
// its kind, answering the requests that need no call, and keeping the table
// of calls in flight that notifications/cancelled reaches.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ctx/context.h"
#include "registry.h"

namespace mcp::detail {

// One incoming message, checked as far as the frame goes.
struct Incoming {
  enum Kind { Blank, Bad, Request, Notification, Response } kind = Blank;
  nlohmann::json id;  // Request, Response; Bad: the id to answer, or null
  std::string method;
  nlohmann::json params;
  int code = 0;  // Bad: the JSON-RPC error to answer with
  std::string message;
};

Incoming classify(std::string_view text);

// The initialize result for params; failing when they name no revision.
Reply initializeReply(const Options& opts, const nlohmann::json& params);

// What a request other than initialize asks for: an answer now, or work to
// run as a call (tools/call, prompts/get).
struct Routed {
  Reply now;
  std::function<Reply(const ctx::Context&)> work;
};
Routed route(const Server::Registry& reg, const Options& opts, const nlohmann::json& toolList,
             const nlohmann::json& promptList, bool initialized, const std::string& method,
             const nlohmann::json& params);

// The request a notifications/cancelled names (its id's JSON text) and the
// reason to cancel it with; nothing when the notification names none.
struct CancelRequest {
  std::string key;
  std::string reason;
};
std::optional<CancelRequest> cancelTarget(const nlohmann::json& params);

// Calls accepted and not yet answered, by the id's JSON text.
class CallTable {
public:
  // Empty on success; else the reply that refuses the call (an id in use,
  // too many pending).
  std::optional<Reply> add(const std::string& key, const ctx::Context& c, size_t max);
  // Forgets the call; true when its context had ended (it was cancelled).
  bool remove(const std::string& key);
  void cancel(const CancelRequest& req);
  size_t size();

private:
  std::mutex mu_;
  std::map<std::string, ctx::Context> calls_;
};

}  // namespace mcp::detail
