// The multiplexed session that carries many byte streams, and the stream
// names as the tunnel speaks of them. The stream interface itself lives in
// the stream library, under every carrier.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "stream/stream.h"

namespace mux {

using stream::Deadline;
using stream::ErrClosed;
using stream::ErrReset;
using stream::ErrTimeout;
using stream::Stream;
using stream::StreamPtr;

class Session {
public:
  virtual ~Session() = default;
  virtual StreamPtr AcceptStream(const ctx::Context& c) = 0;
  virtual void Close() = 0;
  virtual StreamPtr OpenStream(const ctx::Context& c) = 0;
  // DER certificates of the verified peer chain, leaf first.
  virtual std::vector<std::string> PeerCertificates() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // Ends when the session is gone (peer closed, idle timeout, broken link).
  virtual const ctx::Context& done() const = 0;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace mux
