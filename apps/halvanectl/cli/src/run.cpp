#include "cli/run.h"

#include <fmt/core.h>

#include <ostream>
#include <string_view>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cli/registry.h"
#include "cli/settings.h"
#include "cli/usage.h"
#include "strs/strs.h"

namespace cli {

namespace {

std::string& progStorage() {
  static std::string p = "halvanectl";
  return p;
}

bool sameWords(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

// The command whose words are prefix plus word (or an alias of its last
// word), or null.
const Command* findCommand(const std::vector<std::string>& prefix, const std::string& word) {
  for (const Command* c : commandTable()) {
    if (c->words.size() != prefix.size() + 1) continue;
    if (!std::equal(prefix.begin(), prefix.end(), c->words.begin())) continue;
    if (c->words.back() == word) return c;
    for (const std::string& a : c->aliases) {
      if (a == word) return c;
    }
  }
  return nullptr;
}

const Group* findGroup(const std::vector<std::string>& words) {
  for (const Group& g : groupTable()) {
    if (sameWords(g.words, words)) return &g;
  }
  return nullptr;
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

// Walks the words of args from index i under the words matched so far: a
// command runs with the rest, a group takes the next word.
void dispatch(Env& env, const std::vector<std::string>& args, size_t i) {
  const std::string& word = args[i];
  std::vector<std::string> prefix = env.words;
  if (const Command* c = findCommand(prefix, word)) {
    // A command may have sub-commands of its own ("gateway web" and
    // "gateway web on").
    if (i + 1 < args.size()) {
      std::vector<std::string> deeper = prefix;
      deeper.push_back(c->words.back());
      if (findCommand(deeper, args[i + 1])) {
        env.words.push_back(c->words.back());
        return dispatch(env, args, i + 1);
      }
    }
    env.words.push_back(word);
    return runCommand(*c, env, std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
  }
  prefix.push_back(word);
  const Group* g = findGroup(prefix);
  if (!g) {
    if (env.words.empty()) errs::raisef("unknown command {} (see halvanectl help)", strs::quote(word));
    errs::raisef("unknown {} subcommand {}", strs::join(env.words, " "), strs::quote(word));
  }
  env.words = prefix;
  if (i + 1 >= args.size()) errs::raise(g->usage ? g->usage : g->missing);
  const std::string& sub = args[i + 1];
  if (g->usage && !findCommand(prefix, sub) && !findGroup([&] {
        auto w = prefix;
        w.push_back(sub);
        return w;
      }())) {
    errs::raise(g->usage);
  }
  dispatch(env, args, i + 1);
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
    if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
      writeOut(io.out, usageText());
      return;
    }
    const std::string& word = args[0];
    Env env{c, io.out, io.err, io.inFd, io.outFd, io.getenv, io.now, nullptr, nullptr, {}};
    // Every other command needs the Console, so a missing token is reported
    // before anything else, even for a word nobody knows.
    if (!isLocal(word)) env.client = newClient(io.getenv);
    dispatch(env, args, 0);
  });
}

}  // namespace cli
