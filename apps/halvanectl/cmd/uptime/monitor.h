// What the uptime commands share: resolving a monitor reference, the
// repeatable -header flag, the one-monitor argument check and the texts
// that describe a monitor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apiclient/uptime.h"
#include "cli/command.h"

namespace cli::uptime {

// Fails with msg and exit status 2: these commands' argument errors are
// permanent.
[[noreturn]] void refuse(std::string msg);

// The one monitor named by the positional words: none fails with
// "<command> needs a monitor name or id", several with tooMany ("%s": the
// words joined by ", ").
std::string oneMonitor(const Env& env, const Options& o, std::string_view tooMany = "name one monitor at a time ({})");

// The monitor whose id (when ref is a decimal number) or else exact name is
// ref; the first in the Console's order wins.
apiclient::UptimeMonitor resolveUptimeMonitor(Env& env, const std::string& ref);

// The -header flag's value: response-header checks NAME:OP[:VALUE].
struct headerFlags {
  std::vector<apiclient::HeaderAssertion> checks;
  // Adds one check; throws the reason a value is refused.
  void set(std::string_view value);
  // Binds it to fs as -header with this help text.
  void bind(flags::FlagSet& fs, const char* help);
};

// "the edge" or "daemon <name>".
std::string originText(const apiclient::UptimeMonitor& m);

// The kind or origin as the flags give it: trimmed and lower-cased, and
// one of list, or "unknown -<flag> %q (use a or b)" with typed.
std::string pickOne(std::string_view value, std::string_view typed, const char* flag,
                    const std::vector<std::string>& list);

}  // namespace cli::uptime
