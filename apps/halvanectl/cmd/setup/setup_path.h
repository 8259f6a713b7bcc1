// The PATH step of setup: is the executable's directory on PATH, and if not,
// one guarded block appended to the shell's start-up file.
#pragma once

#include <functional>
#include <string>

#include "agenthost/agenthost.h"
#include "cli/environ.h"

namespace cli {

inline constexpr const char* kPathMarker = "# added by halvanectl setup";

struct PathOutcome {
  agenthost::stepState state;
  std::string detail;
};

// ask gets the question and answers it (default yes).
PathOutcome setupPATHFor(const std::string& exe, const Environ& getenv,
                         const std::function<bool(const std::string& question)>& ask);

}  // namespace cli
