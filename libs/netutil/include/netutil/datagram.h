// UDP datagrams over a byte stream: a two-byte big-endian length, then
// exactly that many payload bytes.
#pragma once

#include <cstddef>
#include <span>

#include "errs/error.h"
#include "stream/stream.h"

namespace netutil {

// The largest payload a frame can announce.
inline constexpr size_t kMaxDatagram = 65535;

// The stream ended cleanly between two frames.
extern const errs::Error ErrEOF;  // "EOF"
// The stream ended inside a frame.
extern const errs::Error ErrUnexpectedEOF;  // "unexpected EOF"

// Writes the length in one write and the payload in a second. Payloads of
// 65,536 bytes or more are refused before anything is written.
void WriteDatagram(stream::Stream& w, std::span<const std::byte> payload);

// Reads one frame into the start of buf and returns its length. A frame
// longer than buf is refused with its payload left unread, so the stream
// is of no further use.
size_t ReadDatagram(stream::Stream& r, std::span<std::byte> buf);

}  // namespace netutil
