// A command is one descriptor: its words, how it reads its arguments, its
// flag style, whether it offers -json and passes Console refusals through
// permanentAPI, its rows of the usage text, and a run function that gets an
// injected environment and its parsed options. Dispatch, the usage text and
// the sub-command messages are all made from the descriptor table.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/environ.h"
#include "ctx/context.h"
#include "flags/flagset.h"

namespace apiclient {
class Client;
}

namespace cli {

// What the entry point hands to run: the standard streams, and the process
// environment and clock (tests replace them).
struct Streams {
  std::ostream& out;
  std::ostream& err;
  int inFd = 0;  // standard input, for commands that read a piped value
  // Standard output as a descriptor, for the one command that speaks a
  // protocol on it (mcp); out stays the stream everything else writes.
  int outFd = 1;
  Environ getenv = processEnviron();
  Clock now = systemClock();
};

struct Command;

// Everything a command's run function may touch outside its own logic.
struct Env {
  const ctx::Context& ctx;
  std::ostream& out;
  std::ostream& err;
  int inFd = 0;
  int outFd = 1;
  Environ getenv;
  Clock now;
  // Set for the commands that need the Console (made by newClient).
  std::shared_ptr<const apiclient::Client> client;
  // The descriptor being run and the words that selected it ("gateway",
  // "web"; an alias appears as typed).
  const Command* cmd = nullptr;
  std::vector<std::string> words;

  const apiclient::Client& api() const { return *client; }
  // The words joined by blanks: the flag set's name.
  std::string name() const;
};

// The options every command gets; a command's own options derive from it.
struct Options {
  std::vector<std::string> args;   // the positional words
  bool json = false;               // -json, where the command offers it
  std::vector<std::string> given;  // the flags given on the command line

  bool isSet(std::string_view flag) const;
};

// How the words after the command words are read.
enum class Args {
  Flags,    // flags, then positional words
  Leading,  // leading positional words, then flags, then more positionals
  Raw,      // no flag parsing: every word is positional
};

// One entry of the program's usage text: the command words and one or more
// description lines.
struct UsageRow {
  const char* words;
  std::vector<const char*> lines;
};

// What a shell may offer for one argument of a command: `at` is a flag
// ("-daemon") or a positional word's number ("1"; "*" for every one, "odd"
// for the first, third, ...); `kind` names a dynamic completer ("hosts",
// "apps", ...) or lists fixed words ("tcp|udp").
struct Slot {
  const char* at;
  const char* kind;
};

struct Command {
  std::vector<std::string> words{};    // {"domain", "hosts"}
  std::vector<std::string> aliases{};  // other spellings of the last word
  bool local = false;                // runs without a token (no newClient)
  Args args = Args::Flags;
  flags::Style style = flags::Style::Plain;
  const char* json = nullptr;  // the -json help text, where offered
  bool permanent = false;      // Console refusals leave with status 2
  // The synopsis line ("usage: halvanectl user rm <username>") that a
  // misuse of the positional words fails with (usageError).
  const char* usage = nullptr;
  // The command's own usage text, printed before the flag listing;
  // "{0}" is the program's name. Without it the generic listing is shown.
  const char* help = nullptr;
  std::vector<UsageRow> rows{};
  // Left out of the completions and the manual (internal commands).
  bool hidden = false;
  std::vector<Slot> complete{};
  // Parses the arguments into the command's options and runs it; made by
  // command<O>().
  std::function<void(Env&, const std::vector<std::string>& rest)> invoke{};
  // The flags the command defines, as -h lists them (env supplies the
  // defaults that depend on it); made by command<O>().
  std::function<std::vector<flags::FlagDoc>(const Env& env)> flagDocs{};
};

// A command with sub-commands: the texts for a missing and (when usage is
// set) for any malformed sub-command word. Without usage an unknown word
// fails with "unknown <words> subcommand %q".
struct Group {
  std::vector<std::string> words{};
  const char* missing = nullptr;
  const char* usage = nullptr;
};

namespace detail {
// Parses rest for env.cmd into base through a flag set that bind filled;
// false when a tolerant flag set answered a help request (the command then
// succeeds without running).
bool parse(Env& env, const std::vector<std::string>& rest, Options& base,
           const std::function<void(flags::FlagSet&)>& bind);
// The flags cmd defines through bind, -json included where offered.
std::vector<flags::FlagDoc> flagDocs(const Command& cmd, Options& base,
                                     const std::function<void(flags::FlagSet&)>& bind);

template <class O>
std::function<void(flags::FlagSet&)> binder(O& o, const Env& env) {
  if constexpr (requires(flags::FlagSet& fs) { o.bind(fs, env); }) {
    return [&o, &env](flags::FlagSet& fs) { o.bind(fs, env); };
  } else if constexpr (requires(flags::FlagSet& fs) { o.bind(fs); }) {
    return [&o](flags::FlagSet& fs) { o.bind(fs); };
  } else {
    return {};
  }
}
}  // namespace detail

// The descriptor c with its run function bound to options of type O (a
// struct derived from Options, with an optional bind(flags::FlagSet&) that
// defines its flags; bind(flags::FlagSet&, const Env&) where a default
// depends on the environment).
template <class O>
Command command(Command c, void (*run)(Env&, O&)) {
  c.invoke = [run](Env& env, const std::vector<std::string>& rest) {
    O o{};
    if (!detail::parse(env, rest, o, detail::binder(o, env))) return;
    run(env, o);
  };
  c.flagDocs = [](const Env& env) {
    O o{};
    return detail::flagDocs(*env.cmd, o, detail::binder(o, env));
  };
  return c;
}

// The failure of a command whose positional words do not fit: its usage
// line.
[[noreturn]] void usageError(const Env& env);

// Fails with "-a and -b are required" / "-a, -b, and -c are required" (the
// flags named in order) unless every flag was given a non-empty value.
void requireFlags(std::initializer_list<std::pair<const char*, bool>> given);

// Numbers checked before any request, so a value outside its domain is
// never sent as typed: a port is 1-65535; a duration is positive, or zero
// where zero means "the Console's default" (zeroOK).
void requirePort(const char* flag, int64_t port);
void requireDuration(const char* flag, std::chrono::nanoseconds d, bool zeroOK = false);

// The run function of a command whose handler has not landed in this
// build: it fails plainly instead of pretending to work.
void notBuilt(Env& env, Options&);

// The last path element of the program's invocation path.
const std::string& prog();
void setProg(const std::string& argv0);

}  // namespace cli
