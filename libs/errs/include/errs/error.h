// The program's one error value: a message, an optional wrapped cause, an
// optional identity (sentinels) and an optional typed payload. Errors are
// immutable and cheap to copy; chains share their tails.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace errs {

class Error;

// A typed payload carried by an error (APIError, transport failures, ...).
// It can render its own message, answer sentinel matching for itself and
// carry an exit status.
class Payload {
public:
  virtual ~Payload() = default;
  virtual std::string message() const = 0;
  // Whether this payload matches the sentinel (beyond identity).
  virtual bool is(const Error& sentinel) const;
  virtual std::optional<int> exitCode() const { return std::nullopt; }
};

class Error {
public:
  Error() = default;  // no error

  explicit operator bool() const { return node_ != nullptr; }
  std::string message() const;
  // The wrapped cause; an empty Error at the end of the chain.
  Error unwrap() const;
  const Payload* payload() const;

  // Identity comparison: the same error object (sentinels are compared so).
  bool same(const Error& o) const { return node_ && node_ == o.node_; }

  // Constructors.
  static Error make(std::string message);
  static Error sentinel(std::string message);
  static Error wrap(std::string message, Error cause);
  static Error withPayload(std::shared_ptr<const Payload> p, Error cause = {});

private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// A plain error with a fixed message.
Error New(std::string message);
template <class... A>
Error Newf(fmt::format_string<A...> f, A&&... a) {
  return New(fmt::format(f, std::forward<A>(a)...));
}
// "%s: %w": context, then the wrapped error's message; unwrapping yields err.
Error Wrap(std::string_view context, const Error& err);

// is walks the chain: identity with target, or a payload that says it matches.
bool is(const Error& err, const Error& target);

// as finds the first payload of type T in the chain.
template <class T>
const T* as(const Error& err) {
  for (Error e = err; e; e = e.unwrap()) {
    if (auto* p = dynamic_cast<const T*>(e.payload())) return p;
  }
  return nullptr;
}

// The exit status carried by the first payload in the chain that has one.
std::optional<int> exitCode(const Error& err);

// permErr: a refusal that retrying cannot cure; message and cause are the
// wrapped error's, exit status 2.
Error permErr(const Error& err);

// The exception that carries an error up to the one place that reports it.
class Failure : public std::exception {
public:
  explicit Failure(Error e) : err_(std::move(e)), msg_(err_.message()) {}
  const Error& error() const noexcept { return err_; }
  const char* what() const noexcept override { return msg_.c_str(); }

private:
  Error err_;
  std::string msg_;
};

[[noreturn]] void raise(Error e);
[[noreturn]] void raise(std::string message);
template <class... A>
[[noreturn]] void raisef(fmt::format_string<A...> f, A&&... a) {
  raise(fmt::format(f, std::forward<A>(a)...));
}

// Runs f and turns a thrown Failure into a returned Error; other exceptions
// propagate.
template <class F>
Error capture(F&& f) {
  try {
    f();
    return {};
  } catch (const Failure& fl) {
    return fl.error();
  }
}

}  // namespace errs
