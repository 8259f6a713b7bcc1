// A bidirectional byte stream used like a network connection. The tunnel's
// carriers (a QUIC stream, a yamux stream) and plain local sockets all
// implement it, so relays and protocol codecs work over any of them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ctx/context.h"
#include "errs/error.h"

namespace stream {

// An absolute deadline; nullopt clears it.
using Deadline = std::optional<ctx::Clock::time_point>;

// Read or write passed its deadline ("i/o timeout").
extern const errs::Error ErrTimeout;
// The stream or session was closed locally.
extern const errs::Error ErrClosed;
// The peer reset the stream or the session broke.
extern const errs::Error ErrReset;

class Stream {
public:
  virtual ~Stream() = default;
  // Ends the stream. What that means for the read side depends on the
  // carrier (a yamux stream half-closes; a QUIC stream ends both ways).
  virtual void Close() = 0;
  virtual std::string LocalAddr() const = 0;
  // Reads at least one byte, blocking; 0 means an orderly end of stream.
  // Failures (deadline, reset, closed) throw errs::Failure.
  virtual size_t Read(std::span<std::byte> buf) = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual void SetDeadline(Deadline d) {
    SetReadDeadline(d);
    SetWriteDeadline(d);
  }
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  // Writes every byte or throws.
  virtual void Write(std::span<const std::byte> buf) = 0;

  // Half-close: streams that can end only their write direction say so and
  // implement CloseWrite.
  virtual bool canCloseWrite() const { return false; }
  virtual void CloseWrite() { Close(); }
  // Abandons the stream in both directions so that the far side sees a
  // failure (a reset), never an orderly end of data: a relay cut short
  // must not look complete. Streams without such a signal just close.
  virtual void Abort() { Close(); }

  // Event-driven use, for a relay that serves many streams from one
  // thread. Streams that support it say so; the others throw from these.
  virtual bool pollable() const { return false; }
  // Never waits: bytes read, 0 at the end of stream, nullopt while nothing
  // is there yet. Failures throw as Read's do.
  virtual std::optional<size_t> TryRead(std::span<std::byte> buf);
  // Never waits: how many leading bytes of buf were taken (0 while there
  // is no room). Failures throw as Write's do.
  virtual size_t TryWrite(std::span<const std::byte> buf);
  // f runs whenever the stream may have become readable or writable (data,
  // end, failure, send credit), on whatever thread noticed it and with the
  // stream's own lock held: it must only hand the news on. Replaces the
  // previous one; an empty f stops the calls.
  virtual void SetNotify(std::function<void()> f);
};

using StreamPtr = std::shared_ptr<Stream>;

}  // namespace stream
