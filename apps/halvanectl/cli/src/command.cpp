#include "cli/command.h"

#include <fmt/core.h>

#include <ostream>

#include "flags/values.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace cli {

const Environ& processEnviron() {
  static const Environ e = [](const char* name) { return fsys::env(name); };
  return e;
}

const Clock& systemClock() {
  static const Clock c = [] { return std::chrono::system_clock::now(); };
  return c;
}

std::string Env::name() const { return strs::join(words, " "); }

bool Options::isSet(std::string_view flag) const {
  for (const std::string& g : given) {
    if (g == flag) return true;
  }
  return false;
}

namespace detail {

namespace {
// An empty word is a missing one: it and every word after it are dropped,
// so a command sees fewer words than it needs and fails with its usage
// instead of sending an empty name (a word after the gap cannot be meant
// in its place either).
void dropFromEmpty(std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) {
      args.resize(i);
      return;
    }
  }
}
void define(flags::FlagSet& fs, const Command& cmd, Options& base, const std::function<void(flags::FlagSet&)>& bind) {
  if (bind) bind(fs);
  if (cmd.json) fs.boolVar(&base.json, "json", false, cmd.json);
}
// A command that reads no flags ignores every word after it, -h included;
// -json, where offered, is the one word it heeds (in any place, in any of
// the flag parser's spellings), so no word that worked before changes what
// the command prints.
void takeJSON(std::vector<std::string>& args, bool& json) {
  std::erase_if(args, [&json](const std::string& w) {
    std::string_view v = w;
    if (v.starts_with("--")) v.remove_prefix(1);
    if (v == "-json") return json = true;
    if (!v.starts_with("-json=")) return false;
    std::optional<bool> b = flags::parseBool(v.substr(6));
    if (b) json = *b;
    return b.has_value();
  });
}
}  // namespace

std::vector<flags::FlagDoc> flagDocs(const Command& cmd, Options& base,
                                     const std::function<void(flags::FlagSet&)>& bind) {
  flags::FlagSet fs(strs::join(cmd.words, " "), cmd.style);
  define(fs, cmd, base, cmd.args == Args::Raw ? std::function<void(flags::FlagSet&)>{} : bind);
  return fs.docs();
}

bool parse(Env& env, const std::vector<std::string>& rest, Options& base,
           const std::function<void(flags::FlagSet&)>& bind) {
  const Command& cmd = *env.cmd;
  if (cmd.args == Args::Raw) {
    base.args = rest;
    if (cmd.json) takeJSON(base.args, base.json);
    dropFromEmpty(base.args);
    return true;
  }
  flags::FlagSet fs(env.name(), cmd.style, &env.err);
  define(fs, cmd, base, bind);
  if (cmd.help) {
    fs.setUsage([&fs, help = cmd.help] {
      fs.output() << fmt::format(fmt::runtime(help), prog());
      fs.printDefaults();
    });
  }
  if (cmd.args == Args::Leading) {
    std::optional<std::vector<std::string>> pos = flags::leadingPositionals(fs, rest);
    if (!pos) return false;
    base.args = std::move(*pos);
  } else {
    if (!fs.parse(rest)) return false;
    base.args = fs.args();
  }
  dropFromEmpty(base.args);
  base.given = fs.given();
  return true;
}

}  // namespace detail

void usageError(const Env& env) {
  if (env.cmd && env.cmd->usage) errs::raise(env.cmd->usage);
  errs::raisef("usage: {} {}", prog(), env.name());
}

void notBuilt(Env& env, Options&) { errs::raisef("{} is not available in this build of halvanectl", env.name()); }

void requirePort(const char* flag, int64_t port) {
  if (port < 1 || port > 65535) errs::raisef("{} must be a port from 1 to 65535, got {}", flag, port);
}

void requireDuration(const char* flag, std::chrono::nanoseconds d, bool zeroOK) {
  if (d.count() > 0 || (zeroOK && d.count() == 0)) return;
  errs::raisef("{} must be a positive duration (such as 1h or 90s), got {}", flag, flags::formatDuration(d));
}

void requireFlags(std::initializer_list<std::pair<const char*, bool>> given) {
  bool all = true;
  std::vector<std::string> names;
  for (const auto& [name, ok] : given) {
    names.emplace_back(name);
    all = all && ok;
  }
  if (all) return;
  if (names.size() == 1) errs::raisef("{} is required", names[0]);
  if (names.size() == 2) errs::raisef("{} and {} are required", names[0], names[1]);
  std::string last = names.back();
  names.pop_back();
  errs::raisef("{}, and {} are required", strs::join(names, ", "), last);
}

}  // namespace cli
