// Serving a local TCP listener over tunnel streams from one event loop: no
// thread per connection, and bounded buffers per connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ctx/context.h"
#include "netutil/socket.h"
#include "netutil/splice.h"
#include "netutil/udp_serve.h"

namespace netutil {

struct TCPServeOpts {
  // Threads that open streams (opening may wait for the peer), in the
  // order the connections came; they bound how many opens are in flight,
  // not how many connections are served.
  int openers = 8;
  // How long a connection may wait for its stream, counted from when it
  // was accepted (the open's context ends then); zero means no limit.
  std::chrono::nanoseconds openLimit{0};
  // Told, on a background thread, about each connection whose stream could
  // not be opened (the connection has been closed, or reset with
  // resetOnOpenFailure).
  std::function<void(const errs::Error&)> openFailed;
  bool resetOnOpenFailure = false;
  // Told about each relay that did not end cleanly (both ends have been
  // reset); atA means the local side failed.
  std::function<void(const std::string& local, const SpliceEnd&)> relayFailed;
  // Told, on the loop's thread, when accepting fails while the listener is
  // open (out of descriptors, say): once for each run of failures, which
  // ends at the next connection taken. The listener rests meanwhile,
  // acceptPause at first (zero means 10 ms), doubling up to a second, or
  // until one of the connections served ends.
  std::function<void(const errs::Error&)> acceptFailed;
  std::chrono::nanoseconds acceptPause{0};
};

// Accepts connections on ln until c ends, gives each a stream from open
// (a pollable one: the carriers' streams are) and relays both ways as
// Splice does: end of data half-closes the other side, a failure resets
// both. When c ends the listener is closed, connections still relayed are
// reset, and the call returns once its threads are done.
void ServeTCP(const ctx::Context& c, std::shared_ptr<TCPListener> ln, OpenStreamFunc open, TCPServeOpts opts = {});

}  // namespace netutil
