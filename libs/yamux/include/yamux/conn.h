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
  // Makes pending and later reads and writes fail. Idempotent and safe to
  // call from any thread while others are blocked in read or write.
  virtual void close() = 0;
  virtual std::string localAddr() const = 0;
  virtual std::string remoteAddr() const = 0;
};

}  // namespace yamux
