// The process environment and clock as commands see them: injected, so
// tests can run a command in a world of their own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace cli {

// One environment variable, trimmed; "" when unset.
using Environ = std::function<std::string(const char* name)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The process's own environment and clock.
const Environ& processEnviron();
const Clock& systemClock();

}  // namespace cli
