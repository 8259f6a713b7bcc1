// The byte connection a yamux session runs over: a TLS connection in the
// tunnel, an in-memory pipe in tests.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "ctx/context.h"

namespace yamux {

class Conn {
public:
  virtual ~Conn() = default;
  // Reads at least one byte, blocking; 0 at the end of the connection.
  // Failures throw errs::Failure.
  virtual size_t read(std::span<std::byte> buf) = 0;
  // Writes every byte before the deadline or throws; after a failure the
  // connection is unusable (part of the data may have gone out).
  virtual void write(std::span<const std::byte> buf, ctx::Clock::time_point deadline) = 0;
  // Writing without waiting, for a connection that can: it takes all of
  // buf (Sent, or Held when part of it waits in the connection for flush)
  // or nothing (No: the caller then uses write). Failures throw as write's.
  // The default takes nothing.
  enum class Taken { No, Sent, Held };
  virtual Taken tryWrite(std::span<const std::byte> buf) { return buf.empty() ? Taken::Sent : Taken::No; }
  // Sends what tryWrite held back, waiting until the deadline (throws as
  // write does).
  virtual void flush(ctx::Clock::time_point deadline) { (void)deadline; }
  // Makes pending and later reads and writes fail. Idempotent and safe to
  // call from any thread while others are blocked in read or write.
  virtual void close() = 0;
  virtual std::string localAddr() const = 0;
  virtual std::string remoteAddr() const = 0;
};

}  // namespace yamux
