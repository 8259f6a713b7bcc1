// The daily update check that runs after every command: a cheap gate, a
// stamp written first, and a detached self-update child nobody waits for.
#pragma once

#include <string>

#include "cli/environ.h"

namespace cli {

struct UpdateGate {
  std::string cacheDir;
  std::string exe;  // this executable, links resolved: what the child runs
  bool due = false;
};

// Whether a check should start now (and where its files live).
UpdateGate updateCheckGate(const Environ& getenv, const Clock& now);

// Called by the entry point after every command; never fails, never
// prints, never changes the exit status.
void maybeSpawnUpdateCheck(const Environ& getenv = processEnviron(), const Clock& now = systemClock());

}  // namespace cli
