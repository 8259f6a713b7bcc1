// An MCP server over newline-delimited JSON-RPC 2.0 on a pair of file
// descriptors (standard input and output in production, pipes in tests).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ctx/context.h"
#include "mcp/log.h"

namespace mcp {

struct Tool;
struct Prompt;

// The protocol revisions this server speaks, newest first.
extern const std::vector<std::string> supportedProtocolVersions;

// The revision to answer a client that asked for requested: the same one
// when we speak it, else our newest.
std::string negotiateVersion(std::string_view requested);

// The server's identity in the initialize result. Empty title and websiteUrl
// are left out.
struct Implementation {
  std::string name;
  std::string title;
  std::string version;
  std::string websiteUrl;
};

struct Options {
  Implementation info;
  // Sent at initialization; left out when empty.
  std::string instructions;
  // Receives what the server notices; nullptr discards.
  Logger log;
  // How often to ping the peer once it has initialized; zero disables.
  std::chrono::milliseconds keepAlive{std::chrono::seconds(30)};
  // How long an answer to a keep-alive ping may take before the session is
  // closed; zero means the keep-alive interval.
  std::chrono::milliseconds keepAliveTimeout{0};
  // Check structured tool results against their output schemas. A mismatch
  // is a bug in the tool, so it is worth the cost in tests and debug builds.
#ifdef NDEBUG
  bool validateOutput = false;
#else
  bool validateOutput = true;
#endif
  // Calls that run at the same time, each on a thread of its own, started
  // when a call finds no idle one. A call that waits on the network never
  // holds up another while fewer than this many run; beyond it calls queue.
  int workers = 64;
  // Calls accepted but not yet finished; more are refused as busy.
  size_t maxPendingCalls = 256;
  // How long one call may run, counted from its arrival; its context is
  // cancelled then. Zero: no limit of its own.
  std::chrono::milliseconds callTimeout{0};
  // At end of input the calls already read still run to their end and are
  // answered; once they have all ended, this is how long their answers may
  // take to be written, so a peer that stopped reading cannot hold the
  // server.
  std::chrono::milliseconds endOfInputWrite{std::chrono::seconds(10)};
  // The longest input line accepted; longer ones are answered with a parse
  // error and skipped.
  size_t maxMessageBytes = 16 << 20;
};

class Server {
public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registration happens before serving. Both throw errs::Failure for a
  // definition the protocol cannot carry: a bad or duplicate name, a schema
  // that does not compile or is not an object schema, a missing handler.
  void addTool(Tool tool);
  void addPrompt(Prompt prompt);

  // Serves one session: reads requests from in and writes responses to out
  // until in reaches end of input, which ends the session normally. In-flight
  // calls are then cancelled and their workers joined. Throws errs::Failure
  // when ctx ends (its error), when the peer stops answering keep-alive pings,
  // or when reading or writing fails. Neither descriptor is closed.
  void serve(const ctx::Context& ctx, int in, int out);

  // The tools/list and prompts/list results, as a client would see them.
  nlohmann::json listTools() const;
  nlohmann::json listPrompts() const;

  // Runs one tools/call or prompts/get on the calling thread exactly as a
  // request would (argument checks, the handler, output validation) and
  // returns the result object. What the peer would get as a JSON-RPC error
  // is thrown as errs::Failure carrying an RPCError. For tests of tool
  // packages, which need no pipes for this.
  nlohmann::json callTool(const ctx::Context& ctx, std::string_view name, const nlohmann::json& arguments) const;
  nlohmann::json getPrompt(const ctx::Context& ctx, std::string_view name, const nlohmann::json& arguments) const;

  struct Registry;

private:
  // Serves the same registry and options over HTTP (mcp/http.h).
  friend class HttpServer;

  Options opts_;
  std::unique_ptr<Registry> reg_;
};

}  // namespace mcp
