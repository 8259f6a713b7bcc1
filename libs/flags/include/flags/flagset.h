// Command-line flags: one or two dashes, values after a blank or "=",
// booleans only by name or "=value", parsing stops at the first positional
// word, a lone "-" or after "--". Messages and the generic listing read as
// Go's flag package prints them, which scripts and users already know.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errs/error.h"
#include "flags/values.h"

namespace flags {

// "flag: help requested": the plain style's answer to -h / -help.
extern const errs::Error ErrHelp;

// The payload of a flag error (undefined flag, missing or bad value); its
// message is the reason printed above the usage.
class FlagError : public errs::Payload {
public:
  explicit FlagError(std::string reason) : reason_(std::move(reason)) {}
  std::string message() const override { return reason_; }

private:
  std::string reason_;
};

// How a flag set answers a help request and a flag error (the usage is
// printed in every case, after the reason line for an error):
//   Plain:    help throws errs::Failure(ErrHelp); an error throws the flag error.
//   Tolerant: help makes parse return false; an error throws the flag error.
//   Exiting:  help throws ExitRequest{0}; an error throws ExitRequest{2}.
enum class Style { Plain, Tolerant, Exiting };

// Asks the entry point to end the process with this status. Deliberately not
// an errs::Failure: no handler may mistake it for an error to report.
struct ExitRequest {
  int status;
};

// A defined flag as the listing shows it: the value's kind (empty for a
// boolean, or the back-quoted word of the help), the help without the
// quotes, and the default's text when it is not the zero value.
struct FlagDoc {
  std::string name, kind, help, def;
  bool takesValue = true;  // false for a boolean, which is given by name alone
};

class FlagSet {
public:
  // out: where the usage and the reasons go; nullptr means std::cerr.
  FlagSet(std::string name, Style style, std::ostream* out = nullptr);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each sets *p to def now and to the parsed value when the flag is given.
  // A name defined twice, empty, starting with "-" or holding "=" throws
  // errs::Failure: that is a programming error, not a user's.
  void stringVar(std::string* p, std::string name, std::string def, std::string help);
  void boolVar(bool* p, std::string name, bool def, std::string help);
  void intVar(int64_t* p, std::string name, int64_t def, std::string help);
  void uintVar(uint64_t* p, std::string name, uint64_t def, std::string help);
  void durationVar(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def, std::string help);
  void floatVar(double* p, std::string name, double def, std::string help);
  // A string flag that may be given more than once: *p is cleared now and
  // gets each value in the order given. Listed as a string flag.
  void stringsVar(std::vector<std::string>* p, std::string name, std::string help);
  // A flag handled by fn, which throws errs::Failure to refuse the value;
  // the refusal's message becomes the reason's last part.
  void funcVar(std::string name, std::string help, std::function<void(std::string_view)> fn);

  void setUsage(std::function<void()> f);
  // Prints the usage: the custom one if set, else "Usage of <name>:" and the
  // generic listing.
  void usage() const;
  void printDefaults() const;
  // Every defined flag in name order, for the listing and for generated
  // documentation and completions.
  std::vector<FlagDoc> docs() const;
  std::ostream& output() const;

  // Parses args (the words after the command). Returns true when parsing
  // finished normally; the style decides the rest (see Style).
  bool parse(const std::vector<std::string>& args);
  // The positional words left after the flags.
  const std::vector<std::string>& args() const { return args_; }
  // Whether the flag was given on the command line.
  bool isSet(std::string_view name) const;
  // The names of the flags given on the command line, in name order.
  std::vector<std::string> given() const;
  const std::string& name() const { return name_; }

private:
  using Target = std::variant<std::string*, bool*, int64_t*, uint64_t*, std::chrono::nanoseconds*, double*,
                              std::function<void(std::string_view)>, std::vector<std::string>*>;
  struct Flag {
    std::string help;
    std::string defValue;  // the default's text, as the listing shows it
    Target target;
  };

  void define(std::string name, std::string help, std::string defValue, Target target);
  // Sets the flag from text; returns an empty string or the reason's tail.
  std::string set(Flag& f, std::string_view value);
  // Reports a flag error; args_ keeps the words after the consumed ones.
  [[noreturn]] void fail(size_t consumed, std::string reason);
  bool help();

  std::string name_;
  Style style_;
  std::ostream* out_;
  std::function<void()> usage_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> args_;
};

// Takes leading words while they are non-empty and do not start with "-",
// parses the rest with fs, and returns the taken words followed by fs's
// leftover positionals; so "add x -user bob" and "add -user bob x" agree.
// Throws as fs.parse does; std::nullopt when a tolerant set saw a help
// request (the command then succeeds without doing anything).
std::optional<std::vector<std::string>> leadingPositionals(FlagSet& fs, const std::vector<std::string>& args);

}  // namespace flags
