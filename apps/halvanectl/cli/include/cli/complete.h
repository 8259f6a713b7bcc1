// The dynamic completers behind "__complete": one per kind of name that
// lives in the Console (cmd/completion/complete.cpp lists them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"

namespace apiclient {
class Client;
}

namespace cli {

struct Completer {
  const char* kind;  // as the descriptors' completion slots name it
  std::vector<std::string> (*list)(const ctx::Context&, const apiclient::Client&);
};

// The completer of kind, or null.
const Completer* findCompleter(std::string_view kind);

}  // namespace cli
