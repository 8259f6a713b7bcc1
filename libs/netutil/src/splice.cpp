#include "netutil/splice.h"

#include <thread>
#include <vector>

namespace netutil {

namespace {

constexpr size_t kCopyBuffer = 32 * 1024;

void quietly(const auto& f) {
  try {
    f();
  } catch (const errs::Failure&) {
  }
}

void copyThenHalfClose(stream::Stream& dst, stream::Stream& src) {
  std::vector<std::byte> buf(kCopyBuffer);
  quietly([&] {
    for (;;) {
      size_t n = src.Read(buf);
      if (n == 0) return;
      dst.Write(std::span(buf.data(), n));
    }
  });
  quietly([&] {
    if (dst.canCloseWrite()) {
      dst.CloseWrite();
    } else {
      dst.Close();
    }
  });
}

}  // namespace

void Splice(stream::StreamPtr a, stream::StreamPtr b) {
  // One direction on a task of its own, the other on the caller's.
  std::thread ab([&] { copyThenHalfClose(*b, *a); });
  copyThenHalfClose(*a, *b);
  ab.join();
  quietly([&] { a->Close(); });
  quietly([&] { b->Close(); });
}

}  // namespace netutil
