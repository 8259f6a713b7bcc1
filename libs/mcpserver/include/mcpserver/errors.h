// How tool failures reach the agent: one text whose first line names the
// tool and a stable code, then the detail, then "fix: " and what to do.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"

namespace mcpserver {

// The kind of argument errors; its text is "invalid_argument".
extern const errs::Error errBadArgument;

// An argument error: carries its full rendered text.
class argumentError : public errs::Payload {
public:
  explicit argumentError(std::string msg) : msg_(std::move(msg)) {}
  std::string message() const override { return msg_; }
  bool is(const errs::Error& sentinel) const override { return sentinel.same(errBadArgument); }

private:
  std::string msg_;
};

struct Classified {
  std::string code, detail, fix;
};

// The fix given whenever the CLI and the Console disagree on what exists.
extern const char* const versionMismatchFix;

Classified classify(const errs::Error& err);
errs::Error render(std::string_view op, std::string_view code, std::string_view detail, std::string_view fix);
// Empty when err is empty.
errs::Error toolError(std::string_view op, const errs::Error& err);
errs::Error argError(std::string_view op, std::string_view detail, std::string_view fix);

// Throwing forms for handlers.
[[noreturn]] void failTool(std::string_view op, const errs::Error& err);
[[noreturn]] void failArg(std::string_view op, std::string_view detail, std::string_view fix);

// Runs f; a failure it throws becomes the tool error of op.
template <class F>
auto consoleCall(std::string_view op, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errs::Failure& e) {
    failTool(op, e.error());
  }
}

}  // namespace mcpserver
