// The HTTP side of the client: one attempt of one request over libcurl, on a
// pool of easy handles that keep their connections between calls.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "jsonio/reader.h"

namespace apiclient::detail {

struct Attempt {
  std::string_view method;
  const std::string& url;
  const std::optional<std::string>& payload;
  std::chrono::nanoseconds timeout;
  size_t bodyMax;  // bytes of a success body to keep
  // Times the request may still go out over the wire. libcurl sends a
  // request again on a new connection when a reused one closes before any
  // answer; each send takes one, and a send past the budget is not made.
  int* sendsLeft;
  // The request is not safe to repeat: it goes out on a connection of its
  // own, so no dead kept-alive connection can make libcurl send it again.
  bool once;
  // A success body is left for the caller to pull (Transfer::more) rather
  // than kept in the response.
  bool stream = false;
  // ... except one whose announced length is at most this: it is read
  // whole and kept in the response, as an unstreamed one.
  size_t wholeUpTo = 0;
};

class Transport;

// One attempt in progress. A streamed success body is pulled piece by piece
// as the caller decodes it; the transfer moves on only while it is pulled,
// so no more than a piece of it is ever held.
class Transfer : public jsonio::Source {
public:
  ~Transfer() override;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Appends the next bytes of the success body; false at its end. A
  // transfer failure (cancellation included) throws it.
  bool more(std::string& buf) override;
  // The failure that ended the body early, once more() threw.
  const errs::Error& failure() const { return failure_; }

private:
  friend class Transport;
  struct State;
  explicit Transfer(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
  errs::Error failure_;
};

class Transport {
public:
  Transport(const std::string& token, const std::string& userAgent);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Headers that cannot be sent make every request fail to build.
  const errs::Error& buildError() const { return buildErr_; }

  // Performs one attempt. A response of any status fills resp and returns
  // no error; otherwise the transport failure is returned. The context's
  // cancellation ends the transfer at once.
  errs::Error roundTrip(const ctx::Context& c, const Attempt& a, Response* resp);
  // The same up to the final status; with a.stream and a success status
  // the body is left in *out to be pulled. On any other outcome *out stays
  // empty and resp is complete.
  errs::Error open(const ctx::Context& c, const Attempt& a, Response* resp, std::unique_ptr<Transfer>* out);

  struct Handle;

private:
  friend class Transfer;
  std::unique_ptr<Handle> acquire();
  void release(std::unique_ptr<Handle> h);

  struct Lists;
  std::unique_ptr<Lists> lists_;
  errs::Error buildErr_;
  std::string noProxy_;
  void* share_ = nullptr;
  std::mutex shareLocks_[8];
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace apiclient::detail
