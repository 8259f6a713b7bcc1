// Waiting for something a test cannot be told about directly (a request
// held by a server, a line in a peer's log, descriptors closing): the
// condition is polled, quickly at first and then more calmly, until a
// deadline generous enough for a loaded machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testkit {

// True once cond() holds; false when limit passed first.
template <class Cond>
bool waitUntil(Cond&& cond, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace testkit
