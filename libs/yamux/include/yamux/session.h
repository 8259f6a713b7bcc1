// A yamux client session: many byte streams over one connection, framed
// the way the widely deployed Go multiplexer frames them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ctx/context.h"
#include "errs/error.h"
#include "stream/stream.h"
#include "yamux/conn.h"

namespace yamux {

using namespace std::chrono_literals;

struct Config {
  // Peer-opened streams waiting for accept, and our own streams whose SYN
  // the peer has not acknowledged yet (open blocks beyond that).
  int acceptBacklog = 256;
  bool enableKeepAlive = true;
  std::chrono::milliseconds keepAliveInterval = 15s;
  // Bounds every write to the connection, and the wait for a ping's answer.
  std::chrono::milliseconds connectionWriteTimeout = 10s;
  // The receive window of every stream. 256 KiB is the protocol's initial
  // window, so it never grows beyond what the peer assumes at the start.
  uint32_t maxStreamWindow = 256 * 1024;
  // A stream whose SYN stays unacknowledged this long is reset.
  std::chrono::milliseconds streamOpenTimeout = 75s;
  // A stream we closed whose peer does not finish its side this long is
  // reset.
  std::chrono::milliseconds streamCloseTimeout = 5min;
};

// Session-level failures (done().err() is one of these, or the
// connection's own error wrapped as "yamux: connection broken: %w").
extern const errs::Error ErrSessionShutdown;   // closed locally
extern const errs::Error ErrRemoteGoAway;      // open refused: the peer sent GoAway
extern const errs::Error ErrKeepAliveTimeout;  // a keep-alive ping went unanswered
extern const errs::Error ErrStreamsExhausted;  // no stream ids left
extern const errs::Error ErrProtocol;          // the peer broke the framing rules

// A stream: Close sends FIN and ends only our direction; reads go on until
// the peer ends its side. Failures match stream::ErrReset (peer reset, session
// broke), stream::ErrClosed (used after local Close) or stream::ErrTimeout.
class Stream : public stream::Stream {
public:
  virtual uint32_t id() const = 0;
};

class Session {
public:
  virtual ~Session() = default;
  // Opens a stream; blocks while acceptBacklog SYNs await their ACK. The
  // stream is usable at once (the ACK is not awaited).
  virtual std::shared_ptr<Stream> open() = 0;
  // The same, giving up with c's error when c ends while it waits.
  virtual std::shared_ptr<Stream> open(const ctx::Context& c) = 0;
  // The next stream the peer opened, until c ends (throws c's error).
  virtual std::shared_ptr<Stream> accept(const ctx::Context& c) = 0;
  // Sends GoAway, closes the connection and ends every stream.
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  // Ends when the session dies; err() says why.
  virtual const ctx::Context& done() const = 0;
  // Streams open in either direction and not yet finished.
  virtual size_t numStreams() const = 0;
  // Open and close timers not yet run out (expired ones are dropped whether
  // or not they had anything left to end).
  virtual size_t pendingTimers() const = 0;
  // One ping round trip, failing after connectionWriteTimeout.
  virtual std::chrono::nanoseconds ping() = 0;
  virtual std::string localAddr() const = 0;
  virtual std::string remoteAddr() const = 0;
};

// Starts a client session over conn. Destroying the last reference closes
// the session.
std::shared_ptr<Session> client(std::unique_ptr<Conn> conn, const Config& cfg = {});

}  // namespace yamux
