#include "cli/run.h"

#include <fmt/core.h>

#include <ostream>
#include <string_view>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cli/registry.h"
#include "cli/settings.h"
#include "cli/usage.h"
#include "flags/flagset.h"
#include "strs/strs.h"
#include "walk.h"

namespace cli {

namespace {

std::string& progStorage() {
  static std::string p = "halvanectl";
  return p;
}

bool isLocal(const std::string& word) {
  for (const Command* c : commandTable()) {
    if (c->local && c->words.front() == word) return true;
  }
  return false;
}

void runCommand(const Command& cmd, Env& env, const std::vector<std::string>& rest) {
  env.cmd = &cmd;
  if (!cmd.permanent) return cmd.invoke(env, rest);
  try {
    cmd.invoke(env, rest);
  } catch (const errs::Failure& f) {
    errs::raise(permanentAPI(f.error()));
  }
}

// The failure of words that select nothing: the message of the place they
// stopped, and the nearest word of the table when one is close.
[[noreturn]] void unknownWords(const Walk& w, const std::vector<std::string>& args) {
  if (w.next >= args.size()) errs::raise(w.group->usage ? w.group->usage : w.group->missing);
  const std::string& word = args[w.next];
  std::string hint = didYouMean(w.words, word);
  if (!w.group) errs::raisef("unknown command {} (see halvanectl help){}", strs::quote(word), hint);
  if (w.group->usage) errs::raisef("{}{}", w.group->usage, hint);
  errs::raisef("unknown {} subcommand {}{}", strs::join(w.words, " "), strs::quote(word), hint);
}

void dispatch(Env& env, const std::vector<std::string>& args, const Walk& w) {
  env.words = w.words;
  if (!w.cmd) unknownWords(w, args);
  runCommand(*w.cmd, env, std::vector<std::string>(args.begin() + static_cast<long>(w.next), args.end()));
}

// Help asked with -h among an account command's words needs no Console:
// a group lists its commands; a command shows what its -h shows, with the
// status help has always had for it.
bool answerHelp(Env& env, const std::vector<std::string>& args, const Walk& w) {
  if (!w.cmd && !w.group) return false;
  if (!asksForHelp(args, w.next)) return false;
  env.words = w.words;
  if (!w.cmd) {
    groupHelp(env, w.words);
  } else if (w.cmd->args == Args::Raw) {
    commandHelp(env, *w.cmd);
  } else {
    runCommand(*w.cmd, env, {"-h"});
  }
  return true;
}

// "halvanectl help <words>": the help of what the words select, on
// standard output and as a success, whatever style the command's flags
// answer -h in.
void helpFor(Env& env, const std::vector<std::string>& args) {
  Walk w = walk(args, 1);
  env.words = w.words;
  if (!w.cmd) {
    if (w.next < args.size() || !w.group) unknownWords(w, args);
    return groupHelp(env, w.words);
  }
  Env onOut{env.ctx, env.out, env.out, env.inFd, env.outFd, env.getenv, env.now, nullptr, nullptr, w.words};
  try {
    commandHelp(onOut, *w.cmd);
  } catch (const errs::Failure& f) {
    if (!errs::is(f.error(), flags::ErrHelp)) throw;
  } catch (const flags::ExitRequest& e) {
    if (e.status != 0) throw;
  }
}

}  // namespace

const std::string& prog() { return progStorage(); }

void setProg(const std::string& argv0) {
  std::string b = argv0;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (size_t k = b.rfind('/'); k != std::string::npos) b = b.substr(k + 1);
  progStorage() = b.empty() ? "halvanectl" : b;
}

std::shared_ptr<const apiclient::Client> newClient(const Environ& getenv, std::chrono::nanoseconds timeout) {
  ConsoleChoice console = resolveConsole("", getenv);
  std::string token = resolveToken(getenv);
  if (token.empty()) {
    errs::raisef("no token: run `{} login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)", prog());
  }
  refuseUserInfo(console.addr, console.source);
  if (timeout > std::chrono::nanoseconds::zero()) {
    return std::make_shared<const apiclient::Client>(
        apiclient::New(console.addr, token, apiclient::WithTimeout(timeout)));
  }
  return std::make_shared<const apiclient::Client>(apiclient::New(console.addr, token));
}

errs::Error run(const ctx::Context& c, const std::vector<std::string>& args, Streams io) {
  return errs::capture([&] {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || (args[0] == "help" && args.size() == 1)) {
      writeOut(io.out, usageText());
      return;
    }
    Env env{c, io.out, io.err, io.inFd, io.outFd, io.getenv, io.now, nullptr, nullptr, {}};
    if (args[0] == "help") return helpFor(env, args);
    Walk w = walk(args);
    if (!isLocal(args[0])) {
      if (answerHelp(env, args, w)) return;
      // Every other command needs the Console, so a missing token is
      // reported before anything else, even for a word nobody knows.
      env.client = newClient(io.getenv);
    }
    dispatch(env, args, w);
  });
}

}  // namespace cli
