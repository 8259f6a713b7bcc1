/*
 * Defines the shared sentinel errors for streams and the default event-driven calls, which raise
 * so that using them on a stream without polling support fails at once.
 */
#include "stream/stream.h"

namespace stream {

const errs::Error ErrTimeout = errs::Error::sentinel("i/o timeout");
const errs::Error ErrClosed = errs::Error::sentinel("use of closed stream");
const errs::Error ErrReset = errs::Error::sentinel("stream reset");

std::optional<size_t> Stream::TryRead(std::span<std::byte>) { errs::raise("stream: not pollable"); }
size_t Stream::TryWrite(std::span<const std::byte>) { errs::raise("stream: not pollable"); }
void Stream::SetNotify(std::function<void()>) { errs::raise("stream: not pollable"); }

}  // namespace stream
