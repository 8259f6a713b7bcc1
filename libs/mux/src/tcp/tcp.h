// Pieces of the TLS-over-TCP carrier: the TCP dial, the TLS connection the
// yamux session runs over, and the session wrapper.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "tlsutil/config.h"
#include "yamux/conn.h"

namespace mux::tcp {

// A connected, non-blocking TCP socket to addr ("host:port"), within
// timeout and the context. Throws the cause (no "mux:" prefix).
int dial(const ctx::Context& c, const std::string& addr, ctx::Clock::duration timeout);

// A TLS client connection. read/write may run at once on two threads.
class TLSConn : public yamux::Conn {
public:
  virtual std::vector<std::string> peerCertificates() const = 0;
};

// Runs the client handshake on fd (taking it over: it is closed on
// failure) within the context, and verifies the peer.
std::unique_ptr<TLSConn> handshake(const ctx::Context& c, int fd, const tlsutil::Config& cfg);

// "host:port" of a socket address.
std::string formatAddr(const struct sockaddr* sa);

// Wakes a poll when a context ends: its fd becomes readable.
class Waker {
public:
  explicit Waker(const ctx::Context& c);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
  ctx::Registration reg_;
};

// Waits until fd is ready for events, the waker fires, or the deadline (if
// any) passes. Returns true when fd is ready.
bool waitFD(int fd, short events, const Waker* waker, std::optional<ctx::Clock::time_point> deadline);

}  // namespace mux::tcp
