// What the process-wide deadline timer holds, for tests that show
// short-lived contexts leave nothing behind. Apart from context.h so that
// the tree does not recompile for it.
#pragma once

#include <cstddef>

namespace ctx {

// Deadlines the timer still waits for.
size_t pendingDeadlines();

}  // namespace ctx
