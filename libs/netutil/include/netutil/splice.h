// Joining two byte streams in both directions.
#pragma once

#include "stream/stream.h"

namespace netutil {

// How a splice ended: cleanly when both directions met end of stream.
struct SpliceEnd {
  errs::Error err;    // the first failure, empty when clean
  bool atA = false;   // that failure was reading or writing a (else b)
  explicit operator bool() const { return static_cast<bool>(err); }
};

// Copies a to b and b to a until both directions have ended. A direction
// that meets end of stream half-closes its destination where it can (else
// closes it), so the far side learns that no more data is coming; once
// both have, both ends are closed. A failure in either direction (a reset,
// a broken session, a write that cannot be delivered) aborts both ends at
// once, so neither far side mistakes the cut for a complete transfer, and
// is handed back.
SpliceEnd Splice(stream::StreamPtr a, stream::StreamPtr b);

}  // namespace netutil
