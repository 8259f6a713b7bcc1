/*
 * Implements errors as chains of shared, immutable nodes: wrapping adds a node in front and leaves
 * the cause untouched, so copies and longer chains share their tails. Matching and exit status are
 * found by walking from the outermost node inwards, and raise puts an Error into a Failure that
 * capture can turn back into a value.
 */
#include "errs/error.h"

namespace errs {

struct Error::Node {
  std::string msg;
  Error cause;
  std::shared_ptr<const Payload> payload;
};

bool Payload::is(const Error&) const { return false; }

std::string Error::message() const {
  if (!node_) return {};
  // A payload's text wins over msg, which withPayload leaves empty.
  if (node_->payload) return node_->payload->message();
  return node_->msg;
}

Error Error::unwrap() const { return node_ ? node_->cause : Error{}; }

const Payload* Error::payload() const { return node_ ? node_->payload.get() : nullptr; }

Error Error::make(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, nullptr}));
}

Error Error::sentinel(std::string message) { return make(std::move(message)); }

Error Error::wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause), nullptr}));
}

Error Error::withPayload(std::shared_ptr<const Payload> p, Error cause) {
  return Error(std::make_shared<const Node>(Node{{}, std::move(cause), std::move(p)}));
}

Error New(std::string message) { return Error::make(std::move(message)); }

Error Wrap(std::string_view context, const Error& err) {
  std::string m(context);
  m += ": ";
  // The cause's text is copied in here, so message() never has to walk the chain.
  m += err.message();
  return Error::wrap(std::move(m), err);
}

bool is(const Error& err, const Error& target) {
  // An empty target matches only an empty error; same() could not tell, as it is false for empty
  // errors.
  if (!target) return !err;
  for (Error e = err; e; e = e.unwrap()) {
    if (e.same(target)) return true;
    if (auto* p = e.payload(); p && p->is(target)) return true;
  }
  return false;
}

std::optional<int> exitCode(const Error& err) {
  for (Error e = err; e; e = e.unwrap()) {
    if (auto* p = e.payload()) {
      // A payload without a status does not end the search; a deeper one may have it.
      if (auto c = p->exitCode()) return c;
    }
  }
  return std::nullopt;
}

namespace {
class PermPayload : public Payload {
public:
  explicit PermPayload(std::string m) : msg_(std::move(m)) {}
  std::string message() const override { return msg_; }
  std::optional<int> exitCode() const override { return 2; }

private:
  std::string msg_;
};
}  // namespace

Error permErr(const Error& err) {
  if (!err) return err;
  // Being outermost, this payload's 2 takes precedence over a status further down the chain.
  return Error::withPayload(std::make_shared<PermPayload>(err.message()), err);
}

void raise(Error e) { throw Failure(std::move(e)); }
void raise(std::string message) { throw Failure(New(std::move(message))); }

}  // namespace errs
