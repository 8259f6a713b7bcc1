// Joining two byte streams in both directions.
#pragma once

#include "stream/stream.h"

namespace netutil {

// Copies a to b and b to a until both directions have ended, then closes
// both. A direction ends at end of stream or at any failure (never
// reported); its destination is then half-closed where it can be, else
// closed, so the far side learns that no more data is coming.
void Splice(stream::StreamPtr a, stream::StreamPtr b);

}  // namespace netutil
