// What the signals commands share: the one positional word, finding a
// signal by key or id, the checks of the closed vocabularies, time stamps
// for people, and the usage text of the three source commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace cli::signals {

// An argument error of these commands: it ends the process with status 2.
[[noreturn]] void argFail(std::string message);

// The one positional word of "show", "send", "resolve", "rm", "source add"
// and "source rm" (the leading words and the ones left after the flags).
std::string signalPositional(const Options& o, std::string_view verb);

// The id of the signal a key or an id names. A 32-character hexadecimal
// reference is tried as an id first; anything else, or an id that does not
// exist, is looked up as a key.
std::string resolveSignal(const Env& env, std::string_view ref);

// The severity trimmed and lower-cased, or "" for none. One outside the
// vocabulary fails, quoting `shown` (the flag as typed, or normalised).
std::string severityArg(std::string_view typed, bool quoteTyped);
// "-ttl %d is out of range (seconds, 60-2592000" + tail + ")" unless ttl
// lies in the window.
void ttlArg(int64_t ttl, std::string_view tail);

// "2026-12-15 02:17:05 UTC"; "never" for zero and below.
std::string signalWhen(int64_t ts);
// "5m ago" (0s ago for a time in the future); "never" for zero and below.
std::string signalAgo(int64_t ts, const Env& env);

// The usage text "signals sources", "source add" and "source rm" share.
extern const char* const kSourcesHelp;

}  // namespace cli::signals
