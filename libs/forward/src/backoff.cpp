/*
 * Draws each redial wait from a base that doubles after use; jitter follows the cap, so waits can
 * approach 36 s.
 */
#include "backoff.h"

#include <algorithm>

namespace forward::detail {

std::chrono::milliseconds Backoff::next() {
  if (upAt_ && now_() - *upAt_ >= kSteady) base_ = kFirst;
  upAt_.reset();
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  auto d = std::chrono::milliseconds(static_cast<int64_t>(double(base_.count()) * jitter(rng_)));
  base_ = std::min(base_ * 2, kMax);
  return d;
}

}  // namespace forward::detail
