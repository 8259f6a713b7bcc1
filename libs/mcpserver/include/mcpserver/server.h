// The Halvane MCP tool server: one account, reached through the Console
// API, served to an AI agent host as tools.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ctx/context.h"
#include "kvlog/logger.h"

namespace apiclient {
class Client;
}
namespace mcp {
class Server;
}

namespace mcpserver {

class deps;

// What a tool call asks for, given to the ClientFunc so a host program can
// map calls to different credentials.
struct CallRequest {
  std::string_view tool;
  const nlohmann::json& arguments;
};

using ClientFunc =
    std::function<std::shared_ptr<const apiclient::Client>(const ctx::Context&, const CallRequest&)>;
using TimePoint = std::chrono::system_clock::time_point;
using NowFunc = std::function<TimePoint()>;

struct Options {
  ClientFunc Client;    // required
  std::string Version;  // "dev" when empty
  bool ReadOnly = false;
  kvlog::Logger Log;  // a default logger discards
  NowFunc Now;        // the system clock when empty
  // How long one tool call may run before it is cut off; zero: no limit
  // beyond the Console client's own per-request timeout.
  std::chrono::milliseconds CallTimeout{0};
};

// Always the given client; fails with "no Console client configured" when
// it is absent.
ClientFunc Static(std::shared_ptr<const apiclient::Client> client);
// Fails every call as unauthorized, for a server started without a token.
extern const ClientFunc NoToken;

inline constexpr const char* kWebsite = "https://halvane.net";

// The server New builds: the protocol server plus the state its tools
// share.
class Server {
public:
  Server(std::unique_ptr<mcp::Server> proto, std::shared_ptr<deps> d);
  ~Server();
  mcp::Server& protocol() { return *proto_; }
  const mcp::Server& protocol() const { return *proto_; }
  // Waits until the once-per-process version check has finished; false
  // when it has not within the timeout (or never started).
  bool waitVersionCheck(std::chrono::milliseconds timeout) const;

private:
  std::shared_ptr<deps> deps_;
  std::unique_ptr<mcp::Server> proto_;
};

// Throws errs::Failure when Options.Client is absent.
std::unique_ptr<Server> New(Options opts);

// The text handed to the agent host at initialization.
std::string instructions(bool readOnly);

}  // namespace mcpserver
