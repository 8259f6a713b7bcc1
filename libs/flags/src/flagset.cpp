/*
 * Registers command-line flags, parses an argument list against them and prints their help. The
 * typed registration methods put a default in the caller's variable and give define a pointer to
 * it along with the default's text. parse then looks names up in formal_, converts values through
 * set and records accepted flags in actual_; unread words stay in args_. Bad input goes through
 * fail and help requests through help, where style_ chooses between an exit request, a raised
 * error and, for help, a false return. The set keeps raw pointers, so the variables must outlive
 * later parse calls.
 */
#include "flags/flagset.h"

#include <iostream>

#include "flags/values.h"
#include "strs/strs.h"

namespace flags {

// Raised by a Plain set after the usage has been printed; callers tell it from a bad flag with
// errs::is.
const errs::Error ErrHelp = errs::Error::sentinel("flag: help requested");

namespace {

// Indexes into FlagSet's Target variant.
enum Kind { kString, kBool, kInt, kUint, kDuration, kFloat, kFunc, kStrings };

// A boolean gets an empty name so that the listing shows no value after it, and a repeatable
// string reads as an ordinary string.
const char* kindName(size_t kind) {
  switch (kind) {
    case kString:
    case kStrings: return "string";
    case kBool: return "";
    case kInt: return "int";
    case kUint: return "uint";
    case kDuration: return "duration";
    case kFloat: return "float";
    default: return "value";
  }
}

// The text of each kind's zero value: a default showing it is not listed.
const char* zeroText(size_t kind) {
  // docs compares these as strings, so they must match what registration stores for zero: a zero
  // duration is stored as "0s". A float default of -0.0 is stored as "-0", differs from "0" and is
  // therefore listed.
  switch (kind) {
    case kBool: return "false";
    case kInt:
    case kUint:
    case kFloat: return "0";
    case kDuration: return "0s";
    default: return "";
  }
}

const char* numReason(NumStatus st) { return st == NumStatus::Range ? "value out of range" : "parse error"; }

}  // namespace

FlagSet::FlagSet(std::string name, Style style, std::ostream* out)
    : name_(std::move(name)), style_(style), out_(out) {}

std::ostream& FlagSet::output() const { return out_ ? *out_ : std::cerr; }

// Methods that take a variable have already written its default when they get here, so a refused
// definition still leaves that variable changed.
void FlagSet::define(std::string name, std::string help, std::string defValue, Target target) {
  // A name the parser could never match would be a silent dead flag.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    errs::raisef("{}flag {} cannot be parsed", name_.empty() ? "" : name_ + " ", strs::quote(name));
  }
  if (formal_.count(name)) {
    errs::raisef("{}flag redefined: {}", name_.empty() ? "" : name_ + " ", name);
  }
  formal_.emplace(std::move(name), Flag{std::move(help), std::move(defValue), std::move(target)});
}

void FlagSet::stringVar(std::string* p, std::string name, std::string def, std::string help) {
  *p = def;
  define(std::move(name), std::move(help), std::move(def), p);
}

void FlagSet::boolVar(bool* p, std::string name, bool def, std::string help) {
  *p = def;
  define(std::move(name), std::move(help), def ? "true" : "false", p);
}

void FlagSet::intVar(int64_t* p, std::string name, int64_t def, std::string help) {
  *p = def;
  define(std::move(name), std::move(help), std::to_string(def), p);
}

void FlagSet::uintVar(uint64_t* p, std::string name, uint64_t def, std::string help) {
  *p = def;
  define(std::move(name), std::move(help), std::to_string(def), p);
}

void FlagSet::durationVar(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def,
                          std::string help) {
  *p = def;
  define(std::move(name), std::move(help), formatDuration(def), p);
}

void FlagSet::floatVar(double* p, std::string name, double def, std::string help) {
  *p = def;
  define(std::move(name), std::move(help), formatFloat(def), p);
}

void FlagSet::stringsVar(std::vector<std::string>* p, std::string name, std::string help) {
  // Parsing appends to the vector, so old contents would otherwise mix with the given values.
  p->clear();
  define(std::move(name), std::move(help), "", p);
}

void FlagSet::funcVar(std::string name, std::string help, std::function<void(std::string_view)> fn) {
  define(std::move(name), std::move(help), "", std::move(fn));
}

void FlagSet::setUsage(std::function<void()> f) { usage_ = std::move(f); }

void FlagSet::usage() const {
  // A custom function replaces the whole text, so it has to call printDefaults itself if the flags
  // are to be listed.
  if (usage_) {
    usage_();
    return;
  }
  std::ostream& o = output();
  if (name_.empty()) {
    o << "Usage:\n";
  } else {
    o << "Usage of " << name_ << ":\n";
  }
  printDefaults();
}

std::vector<FlagDoc> FlagSet::docs() const {
  std::vector<FlagDoc> out;
  for (const auto& [name, f] : formal_) {
    FlagDoc d{name, kindName(f.target.index()), f.help, "", f.target.index() != kBool};
    // A back-quoted word in the help names the value; the quotes go.
    if (size_t open = d.help.find('`'); open != std::string::npos) {
      // An unpaired back-quote stays in the help as it is. From "access `mode`: ro or rw" the kind
      // becomes "mode" and the help "access mode: ro or rw".
      if (size_t close = d.help.find('`', open + 1); close != std::string::npos) {
        d.kind = d.help.substr(open + 1, close - open - 1);
        d.help = d.help.substr(0, open) + d.kind + d.help.substr(close + 1);
      }
    }
    if (f.defValue != zeroText(f.target.index())) {
      // Quoting keeps blanks and line breaks in a string default visible; other kinds print bare.
      d.def = f.target.index() == kString ? strs::quote(f.defValue) : f.defValue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

void FlagSet::printDefaults() const {
  std::string text;
  for (const FlagDoc& d : docs()) {
    std::string entry = "  -" + d.name;
    if (!d.kind.empty()) entry += " " + d.kind;
    // One-letter flags without a value kind keep the help on their line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : d.help) {
      if (c == '\n') {
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    if (!d.def.empty()) entry += " (default " + d.def + ")";
    text += entry;
    text += '\n';
  }
  output() << text;
}

std::vector<std::string> FlagSet::given() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : actual_) out.push_back(name);
  return out;
}

bool FlagSet::isSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

// Drops the consumed words from args_, prints the reason followed by the usage, and leaves by
// exception in every style, so parse needs no return after calling it.
[[noreturn]] void FlagSet::fail(size_t consumed, std::string reason) {
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(consumed));
  output() << reason << '\n';
  usage();
  if (style_ == Style::Exiting) throw ExitRequest{2};
  // Plain and Tolerant both end here: tolerance covers help requests, not bad flags.
  errs::raise(errs::Error::withPayload(std::make_shared<FlagError>(std::move(reason))));
}

bool FlagSet::help() {
  usage();
  switch (style_) {
    case Style::Exiting: throw ExitRequest{0};
    case Style::Plain: errs::raise(ErrHelp);
    case Style::Tolerant: break;
  }
  // Reached under Tolerant alone, so a false result from parse means that help was shown.
  return false;
}

// Converts the text according to the flag's kind and returns the reason for a refusal, or an empty
// string on success. A refused number, boolean or duration leaves the caller's variable untouched,
// so the default or an earlier value survives.
std::string FlagSet::set(Flag& f, std::string_view value) {
  struct Setter {
    std::string_view v;
    std::string operator()(std::string* p) const {
      *p = std::string(v);
      return {};
    }
    std::string operator()(bool* p) const {
      auto b = parseBool(v);
      if (!b) return "parse error";
      *p = *b;
      return {};
    }
    std::string operator()(int64_t* p) const {
      NumStatus st = parseInt(v, *p);
      return st == NumStatus::Ok ? std::string() : numReason(st);
    }
    std::string operator()(uint64_t* p) const {
      NumStatus st = parseUint(v, *p);
      return st == NumStatus::Ok ? std::string() : numReason(st);
    }
    std::string operator()(std::chrono::nanoseconds* p) const {
      auto d = parseDuration(v);
      if (!d) return "parse error";
      *p = *d;
      return {};
    }
    std::string operator()(double* p) const {
      NumStatus st = parseFloat(v, *p);
      return st == NumStatus::Ok ? std::string() : numReason(st);
    }
    std::string operator()(std::vector<std::string>* p) const {
      // Appending rather than overwriting lets a repeated flag keep its values in order.
      p->emplace_back(v);
      return {};
    }
    std::string operator()(const std::function<void(std::string_view)>& fn) const {
      // Catching the error here lets parse report it with the flag's name and value, like a failed
      // conversion.
      errs::Error err = errs::capture([&] { fn(v); });
      return err ? err.message() : std::string();
    }
  };
  return std::visit(Setter{value}, f.target);
}

// Reads flags up to the first word that is not one. Since actual_ is not cleared here, isSet also
// reports flags given to earlier calls on the same set.
bool FlagSet::parse(const std::vector<std::string>& args) {
  args_ = args;
  size_t i = 0;
  // args_ keeps what is left after the last word looked at, errors included.
  auto rest = [&] { args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(i)); };
  while (i < args_.size()) {
    const std::string& s = args_[i];
    if (s.size() < 2 || s[0] != '-') break;  // a positional word or a lone "-"
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // i still points at this word, so it stays among the leftovers; failures after the increment
    // drop the flag's word. The name has at least one character, because "-" and "--" have already
    // ended the loop.
    if (name[0] == '-' || name[0] == '=') fail(i, "bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // The first "=" splits the word, so "-mode=a=b" gives mode the value "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = formal_.find(name);
    if (it == formal_.end()) {
      // Tested after the lookup has failed, so a set can define its own h or help flag.
      if (name == "help" || name == "h") {
        rest();
        return help();
      }
      fail(i, "flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.target.index() == kBool) {
      // A boolean never takes the next word as its value.
      if (hasValue) {
        if (std::string why = set(f, value); !why.empty()) {
          fail(i, "invalid boolean value " + strs::quote(value) + " for -" + name + ": " + why);
        }
      } else {
        set(f, "true");
      }
    } else {
      // The next word is taken whatever it looks like: "-mode -json" sets mode to "-json".
      if (!hasValue && i < args_.size()) {
        value = args_[i++];
        hasValue = true;
      }
      if (!hasValue) fail(i, "flag needs an argument: -" + name);
      if (std::string why = set(f, value); !why.empty()) {
        fail(i, "invalid value " + strs::quote(value) + " for flag -" + name + ": " + why);
      }
    }
    // A refused value never gets this far, so its flag is not marked as given.
    actual_[name] = true;
  }
  rest();
  return true;
}

// Accepts positional words on either side of the flags: from {"a", "-user", "bob", "c"} it takes
// a, parse consumes the flag and leaves c, and the result is {"a", "c"}. An empty word stops both
// the taking and the parsing, so what follows it is returned unread.
std::optional<std::vector<std::string>> leadingPositionals(FlagSet& fs, const std::vector<std::string>& args) {
  std::vector<std::string> taken;
  size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i][0] != '-') taken.push_back(args[i++]);
  if (!fs.parse(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()))) {
    return std::nullopt;
  }
  taken.insert(taken.end(), fs.args().begin(), fs.args().end());
  return taken;
}

}  // namespace flags
