// The Console API client: base address, token, per-request timeout, user
// agent and retry budget, over a pool of reusable HTTP connections. A Client
// is immutable once built; copies share the connection pool and may be used
// from several threads at once. The endpoints live with their records, one
// header per family (inventory.h, publishing.h, fleet.h, ...), as small
// facades over a Client, so a command includes only its own family.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "errs/error.h"

namespace jsonio {
class Reader;
}

namespace apiclient {

namespace detail {
class Transport;
}

// What New starts from; options change it in the order given.
struct Config {
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);  // <= 0: none
  std::string userAgent = "halvane-apiclient/1";
  int maxRetries = 2;
  // Waits the given time before a retry; false when the context ended
  // first. Empty: the context's own sleep.
  std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> retryWait;
};

using Option = std::function<void(Config&)>;

// Replaces the overall per-request timeout.
Option WithTimeout(std::chrono::nanoseconds d);
// Replaces the User-Agent value.
Option WithUserAgent(std::string ua);
// Replaces the wait before each retry, so that tests can see the waits
// asked for without spending them.
Option WithRetryWait(std::function<bool(const ctx::Context&, std::chrono::nanoseconds)> wait);
// Retries follow at once: for tests, which need the tries, not the waits.
Option WithoutRetryWait();

// One HTTP response: status, headers in arrival order, and the part of the
// body that the call kept.
struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header (name matched ignoring case), or "".
  std::string_view header(std::string_view name) const;
};

class Client {
public:
  const std::string& Base() const { return base_; }
  const std::string& Token() const { return token_; }
  // The host name of the base address without port or IPv6 brackets;
  // throws the URL parser's error when the base does not parse.
  std::string BaseHost() const;

  std::chrono::nanoseconds timeout() const { return cfg_.timeout; }
  const std::string& userAgent() const { return cfg_.userAgent; }
  int maxRetries() const { return cfg_.maxRetries; }

  // Performs method on base + path with the retry rule: only GET is
  // retried, on transport failures, 429 and 5xx, at most maxRetries times.
  // Returns the last response whatever its status; throws a transportError
  // when none was obtained, or a request-construction error as it is.
  // Of a success body (status below 300) at most bodyMax bytes are kept; of
  // any other body at most errBodyMax.
  Response send(const ctx::Context& c, std::string_view method, std::string_view path,
                const std::optional<std::string>& payload,
                size_t bodyMax = std::numeric_limits<size_t>::max()) const;

  // A call without request body returning at most maxBytes of the body
  // (silently cut). Status >= 300 throws the APIError.
  std::string doRaw(const ctx::Context& c, std::string_view method, std::string_view path,
                    size_t maxBytes) const;

  // One JSON call. payload is the encoded request record. Status >= 300
  // throws the APIError. When decode is given it receives the whole body
  // (empty included); an errs::Failure it throws is turned into an
  // htmlError when the body starts like an HTML page, else passed on.
  void doJSON(const ctx::Context& c, std::string_view method, std::string_view path,
              const std::optional<std::string>& payload,
              const std::function<void(std::string_view body)>* decode) const;

  // The same call with the success body decoded as it arrives, never held
  // whole: decode pulls it through the reader and runs once per attempt
  // that got a success status. Whatever of the body decode leaves is read
  // and dropped. A transfer that breaks off after decode took some of the
  // body is tried again only when restartable (decode starts over from
  // scratch each time); otherwise its failure is the call's.
  void streamJSON(const ctx::Context& c, std::string_view method, std::string_view path,
                  const std::optional<std::string>& payload, const std::function<void(jsonio::Reader&)>& decode,
                  bool restartable) const;

  // The APIError of a response with status >= 300 to method on path.
  errs::Error errorFrom(std::string_view method, std::string_view path, const Response& r) const;

private:
  friend Client New(std::string_view, std::string_view, const std::vector<Option>&);
  Client() = default;

  // The pause before retry number attempt + 1 of a failed or refused try;
  // throws when the context ended during it.
  void pauseBeforeRetry(const ctx::Context& c, int attempt, const Response* got) const;

  std::string base_;
  std::string token_;
  Config cfg_;
  std::shared_ptr<detail::Transport> transport_;
};

// A client of the Console at base (every trailing "/" removed) sending
// token, with the options applied in order. A base that carries a user name
// or password is kept only with that part blanked out, and every request of
// such a client fails without going out.
Client New(std::string_view base, std::string_view token, const std::vector<Option>& options);
template <class... O>
  requires(std::is_convertible_v<O, Option> && ...)
Client New(std::string_view base, std::string_view token, O&&... options) {
  return New(base, token, std::vector<Option>{Option(std::forward<O>(options))...});
}

}  // namespace apiclient
