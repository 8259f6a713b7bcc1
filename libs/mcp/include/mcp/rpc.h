// JSON-RPC error codes and the error payload a handler uses to answer with a
// protocol error instead of a tool error.
#pragma once

#include <string>

#include "errs/error.h"

namespace mcp {

inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int InternalError = -32603;

// An error that reaches the peer as a JSON-RPC error object with this code
// rather than as an error-flagged tool result. Tool and prompt handlers
// throw it (wrapped or not) through errs::Failure.
class RPCError : public errs::Payload {
public:
  RPCError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  std::string message() const override { return message_; }
  int code() const { return code_; }

private:
  int code_;
  std::string message_;
};

errs::Error rpcError(int code, std::string message);

}  // namespace mcp
