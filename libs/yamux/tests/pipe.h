// An in-memory duplex connection with bounded buffers, for driving a
// session from a test that plays the peer frame by frame.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "yamux/conn.h"

namespace yamuxtest {

// Two connected ends; each direction buffers at most capacity bytes, so
// writes block (and time out) like a socket whose peer stopped reading.
std::pair<std::unique_ptr<yamux::Conn>, std::unique_ptr<yamux::Conn>> pipe(size_t capacity = 1 << 20);

}  // namespace yamuxtest
