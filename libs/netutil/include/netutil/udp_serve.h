// Serving a local UDP socket over tunnel streams: each local peer (a flow)
// gets a stream of its own that carries its datagrams framed (datagram.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ctx/context.h"
#include "kvlog/logger.h"
#include "stream/stream.h"
#include "netutil/socket.h"

namespace netutil {

// Opens the stream for a new connection or flow; throws on failure. c
// ends when the stream is no longer wanted: its open limit passed, or the
// service is ending.
using OpenStreamFunc = std::function<stream::StreamPtr(const ctx::Context& c)>;

// An OpenStreamFunc failure that matches this has no stream to give for
// the moment (its owner counts what that costs): nothing is logged for it.
extern const errs::Error ErrNoStream;

// Where the relay's idle logic reads the time and waits, so that tests can
// drive it.
class Clock {
public:
  virtual ~Clock() = default;
  virtual ctx::Clock::time_point now() = 0;
  // Waits until t; false when c ended first.
  virtual bool sleepUntil(const ctx::Context& c, ctx::Clock::time_point t) = 0;
};

std::shared_ptr<Clock> systemClock();

struct UDPServeOpts {
  // A flow with no datagram from its peer for longer than this is closed;
  // flows are swept every Idle/2. Zero or less means 60 seconds.
  std::chrono::nanoseconds Idle{0};
  // The most flows at once: 0 means 4096, a negative value no limit.
  int MaxFlows = 0;
  // Above 0: bytes returned to a peer never exceed AmpFactor times the
  // bytes received from it. 0 or less: no budget.
  int AmpFactor = 0;
  // Asked before a flow is made for an unknown peer (its key, host:port);
  // no drops the datagram. Empty allows every peer.
  std::function<bool(const std::string&)> AllowNewFlow;

  // How long a new flow may wait for its stream, counted from its first
  // datagram (the open's context ends then); zero means no limit. Streams
  // open off the reading thread, so other flows go on meanwhile; the new
  // flow's datagrams wait for it, a few of them (later ones are dropped).
  std::chrono::nanoseconds openLimit{0};

  // The time source of the idle logic; empty means the system clock.
  std::shared_ptr<Clock> clock;
};

// Relays datagrams between pc and per-peer streams until reading pc fails
// or c ends (which closes pc). On the way out it ends the flows still open
// (closing their streams, with a read deadline in the past so that their
// readers stop on every carrier) and returns once all its tasks are done.
void ServeUDP(const ctx::Context& c, std::shared_ptr<PacketConn> pc, OpenStreamFunc open, UDPServeOpts opts,
              kvlog::Logger log = {});

}  // namespace netutil
