// Checking targets with the Console before a forward of several pairs says
// it is ready. The Console answers nothing on a data stream it takes and
// refuses a target only by ending the stream, so each target gets the
// stream its first connection would get, and the check watches it: ended
// or failed before anything came is a refusal; an answer (a server that
// speaks first), or silence until the wait is over, is not. The wait can
// only let a slow refusal through, which then shows as it would without the
// check (the pair's connections end); it never turns a target the Console
// took into a refusal.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "ctx/context.h"
#include "errs/error.h"
#include "stream/stream.h"

namespace forward::detail {

struct Refusal {
  size_t index;     // into the streams watched
  errs::Error err;  // why the stream failed; empty for an orderly end
};

// Watches streams (pollable, their headers written) until one is refused,
// every one has answered, wait has passed or c ended, and closes them all
// (those that answered are reset, so that a server that keeps talking is
// not left writing into a stream nobody reads). The first refusal seen, if
// any; nothing when c ended.
std::optional<Refusal> watchTargets(const ctx::Context& c, const std::vector<stream::StreamPtr>& streams,
                                    ctx::Clock::duration wait);

}  // namespace forward::detail
