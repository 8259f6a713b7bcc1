// Questions asked on the controlling terminal, never on standard input or
// output as such: questions still reach a person when output is piped, and
// nothing waits when no person is there (every question then takes its
// default).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/error.h"
#include "term/linereader.h"

namespace term {

// secret's answer when the terminal reports end of input before anything.
extern const errs::Error ErrEndOfInput;  // "unexpected end of input"

// The terminal for questions: "/dev/tty" when it opens and is a terminal,
// otherwise standard input when that is a terminal, otherwise none (fd -1).
struct TTY {
  int fd = -1;
  bool owned = false;  // opened here; standard input is never owned
  std::string name;
};
TTY openTTY();

class prompter {
public:
  // A prompter without a terminal: every question takes its default.
  prompter() = default;
  // Over a given terminal descriptor, used for both questions and answers;
  // closed by Close when owned. Reads end early when c is cancelled.
  prompter(TTY tty, bool assumeYes, ctx::Context c = ctx::background());
  ~prompter();
  prompter(prompter&&) noexcept;
  prompter& operator=(prompter&&) noexcept;

  // Closes the terminal unless it is standard input, and forgets it.
  void Close();
  bool interactive() const { return tty_.fd >= 0; }

  // Asks for a line; the trimmed answer, or def when it is empty, on end of
  // input, on a read failure and without a terminal.
  std::string line(std::string_view question, std::string_view def);
  // Asks until the answer is y, yes, n, no or empty (def). Assume-yes or no
  // terminal: def without writing anything.
  bool yesNo(std::string_view question, bool def);
  // Asks with echo off; the trimmed answer. Throws without a terminal ("no
  // terminal to read from"), on end of input and on a read failure.
  std::string secret(std::string_view question);

  // Every question throws the context's error when it is cancelled while
  // waiting for an answer; the terminal gets a line feed first.

private:
  void say(std::string_view s) const;
  LineReader::Line read();

  TTY tty_;
  bool yes_ = false;
  ctx::Context ctx_;
  std::unique_ptr<LineReader> in_;
};

prompter newPrompter(bool assumeYes, ctx::Context c = ctx::background());

// One question on a fresh prompter that honours no assume-yes flag.
bool confirm(std::string_view question, bool def, ctx::Context c = ctx::background());

}  // namespace term
