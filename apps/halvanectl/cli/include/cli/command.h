// What every command handler receives. Handlers write their output to out
// (notes to err where a command says so), throw on failure and never exit.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"

namespace apiclient {
class Client;
}

namespace cli {

struct Streams {
  std::ostream& out;
  std::ostream& err;
  int inFd = 0;  // standard input, for commands that read a piped value
};

struct Invocation {
  const ctx::Context& ctx;
  // Set for the commands that need the Console (made by newClient).
  std::shared_ptr<const apiclient::Client> client;
  // The command words matched so far ("gateway", "web") and the
  // arguments after them.
  std::vector<std::string> words;
  std::vector<std::string> args;
  Streams io;

  const apiclient::Client& api() const { return *client; }
};

using Handler = void (*)(Invocation&);

// The last path element of the program's invocation path.
const std::string& prog();
void setProg(const std::string& argv0);

}  // namespace cli
