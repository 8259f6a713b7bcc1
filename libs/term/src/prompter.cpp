/*
 * Asks questions on a terminal and turns the replies into a string, a yes or no, or a secret. Each
 * question is written by say, then read waits for one line through a single LineReader, which
 * lives as long as the terminal is held and so keeps input typed ahead. An fd of -1 marks a
 * prompter without a terminal, and the public questions test for it before touching in_, which is
 * null then.
 */
#include "term/prompter.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

#include "fsys/fsys.h"
#include "strs/strs.h"
#include "term/tty.h"

namespace term {

const errs::Error ErrEndOfInput = errs::Error::sentinel("unexpected end of input");

TTY openTTY() {
  int fd = openControllingTerminal();
  if (fd >= 0) {
    if (isTerminal(fd)) return TTY{fd, true, "/dev/tty"};
    ::close(fd);
  }
  if (isTerminal(STDIN_FILENO)) return TTY{STDIN_FILENO, false, "/dev/stdin"};
  return TTY{};
}

prompter::prompter(TTY tty, bool assumeYes, ctx::Context c) : tty_(std::move(tty)), yes_(assumeYes), ctx_(std::move(c)) {
  if (tty_.fd >= 0) {
    try {
      in_ = std::make_unique<LineReader>(tty_.fd);
    } catch (...) {
      // A constructor that throws gets no destructor call, so an owned descriptor has to be closed
      // here.
      Close();
      throw;
    }
  }
}

prompter::~prompter() { Close(); }

// Leaves o with fd -1, so its destructor closes nothing. The reader moves by pointer, and input it
// has buffered goes with it.
prompter::prompter(prompter&& o) noexcept
    : tty_(std::exchange(o.tty_, TTY{})), yes_(o.yes_), ctx_(std::move(o.ctx_)), in_(std::move(o.in_)) {}

prompter& prompter::operator=(prompter&& o) noexcept {
  if (this != &o) {
    Close();
    tty_ = std::exchange(o.tty_, TTY{});
    yes_ = o.yes_;
    ctx_ = std::move(o.ctx_);
    in_ = std::move(o.in_);
  }
  return *this;
}

void prompter::Close() {
  in_.reset();
  if (tty_.fd >= 0 && tty_.owned) ::close(tty_.fd);
  // With fd back at -1, a second Close, such as the destructor's, does nothing.
  tty_ = TTY{};
}

void prompter::say(std::string_view s) const {
  // A question that cannot be shown is still answered by its default, so
  // write failures are not reported.
  while (!s.empty()) {
    ssize_t n = ::write(tty_.fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

LineReader::Line prompter::read() {
  try {
    return in_->readLine(ctx_);
  } catch (const errs::Failure&) {
    say("\n");
    throw;
  }
}

std::string prompter::line(std::string_view question, std::string_view def) {
  if (!interactive()) return std::string(def);
  std::string q(question);
  q += ' ';
  if (!def.empty()) {
    q += '[';
    q += def;
    q += "] ";
  }
  say(q);
  LineReader::Line l = read();
  // An empty line ended by Newline is a plain Enter and falls to the trim below. Text cut short by
  // end of input, such as " partial", still counts as the answer.
  if (l.text.empty() && l.end != LineReader::End::Newline) {
    say("\n");  // the shell's prompt starts on a fresh line
    return std::string(def);
  }
  std::string_view a = strs::trim(l.text);
  return a.empty() ? std::string(def) : std::string(a);
}

bool prompter::yesNo(std::string_view question, bool def) {
  if (yes_ || !interactive()) return def;
  std::string q(question);
  q += def ? " [Y/n] " : " [y/N] ";
  // Only a recognised or empty answer, or an end without text, leaves the loop. "maybe" gets the
  // hint and the question again.
  for (;;) {
    say(q);
    LineReader::Line l = read();
    if (l.text.empty() && l.end != LineReader::End::Newline) {
      say("\n");
      return def;
    }
    std::string a = strs::toLower(strs::trim(l.text));
    if (a.empty()) return def;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
    say("please answer y or n\n");
  }
}

std::string prompter::secret(std::string_view question) {
  if (!interactive()) errs::raise("no terminal to read from");
  LineReader::Line l;
  {
    // Echo goes off before the question shows, so nothing typed right after
    // it is ever echoed.
    EchoOff off(tty_.fd);
    std::string q(question);
    q += ' ';
    say(q);
    // If this throws on cancellation, unwinding destroys off and echo comes back.
    l = read();
  }
  say("\n");
  // A read error discards partial text, while end of input after some text still yields an answer.
  if (l.end == LineReader::End::Error) errs::raise(fsys::osError("read", tty_.name, l.err));
  if (l.end == LineReader::End::Eof && l.text.empty()) errs::raise(ErrEndOfInput);
  return std::string(strs::trim(l.text));
}

prompter newPrompter(bool assumeYes, ctx::Context c) { return prompter(openTTY(), assumeYes, std::move(c)); }

bool confirm(std::string_view question, bool def, ctx::Context c) {
  prompter p = newPrompter(false, std::move(c));
  return p.yesNo(question, def);
}

}  // namespace term
