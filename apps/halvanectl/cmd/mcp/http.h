// mcp -http: the tool server over Streamable HTTP, and its bearer key.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace mcp {
class Server;
}

namespace cli {

struct HTTPFlags {
  std::string addr;  // host:port
  bool allowRemote = false;
  std::vector<std::string> origins;
};

// The key the HTTP listener demands, and where it came from.
struct HTTPKey {
  std::string key;
  std::string source;  // "env" or "file"
  std::string path;    // the key file, for "file"
  bool generated = false;
};

// The key from HALVANE_MCP_HTTP_KEY, or the one stored beside the token,
// made and stored (0600, atomically) the first time.
HTTPKey resolveHTTPKey(const Env& env);

// Serves srv on flags.addr until the command's context ends; returns then,
// after the calls in flight have finished.
void serveHTTP(Env& env, const HTTPFlags& flags, mcp::Server& srv);

}  // namespace cli
