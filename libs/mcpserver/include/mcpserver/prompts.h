// The prompts: ready-made user requests an agent host offers in its prompt
// menu, each one message telling the agent how to do a job with the tools
// and where to stop and ask.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mcp {
class Server;
}

namespace mcpserver {

struct promptArg {
  std::string name, desc;
  std::vector<std::string> enum_;  // accepted values; empty accepts any
  std::string fallback;            // used when the argument is omitted or blank

  // desc, the accepted values and the fallback, as the client shows them.
  std::string description() const;
};

struct promptDef {
  std::string name, title, desc;
  std::string feature;              // the area it belongs to; not sent
  std::vector<std::string> scopes;  // token scopes it needs; not sent
  std::vector<std::string> tools;   // the tools it drives
  std::vector<promptArg> args;
  std::vector<std::string> body;  // lines; {{name}} marks an argument

  // Every tool it names is a read-only row of the tool table. A prompt that
  // names no tool, or a tool the table lacks, stops the program.
  bool readOnly() const;
  // Every tool it names is served by this build.
  bool served() const;
  // The text of the user message for the request's arguments. Throws an
  // argument error (errBadArgument) for a value outside an argument's list.
  std::string render(const std::map<std::string, std::string>& arguments) const;
};

// Every prompt, in registration order.
const std::vector<promptDef>& promptDefs();

// Registers the prompts a server offers: those this build serves every tool
// of, and in read-only mode only the read-only ones among them.
void addPrompts(mcp::Server& srv, bool readOnly);

}  // namespace mcpserver
