#include "netutil/splice.h"

#include <mutex>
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

class Relay {
public:
  Relay(stream::StreamPtr a, stream::StreamPtr b) : a_(std::move(a)), b_(std::move(b)) {}

  // One direction: src to dst, then dst half-closed; false on a failure.
  void copy(stream::Stream& dst, stream::Stream& src) {
    std::vector<std::byte> buf(kCopyBuffer);
    for (;;) {
      size_t n;
      try {
        n = src.Read(buf);
      } catch (const errs::Failure& f) {
        return failed(f.error(), &src == a_.get());
      }
      if (n == 0) break;
      try {
        dst.Write(std::span(buf.data(), n));
      } catch (const errs::Failure& f) {
        return failed(f.error(), &dst == a_.get());
      }
    }
    quietly([&] {
      if (dst.canCloseWrite()) {
        dst.CloseWrite();
      } else {
        dst.Close();
      }
    });
  }

  SpliceEnd run() {
    // One direction on a task of its own, the other on the caller's.
    std::thread ab([this] { copy(*b_, *a_); });
    copy(*a_, *b_);
    ab.join();
    if (!end_) {
      quietly([&] { a_->Close(); });
      quietly([&] { b_->Close(); });
    }
    return end_;
  }

private:
  // The first failure aborts both ends, which also ends the other
  // direction wherever it waits.
  void failed(const errs::Error& err, bool atA) {
    {
      std::lock_guard g(mu_);
      if (end_) return;
      end_ = {err, atA};
    }
    quietly([&] { a_->Abort(); });
    quietly([&] { b_->Abort(); });
  }

  stream::StreamPtr a_, b_;
  std::mutex mu_;
  SpliceEnd end_;
};

}  // namespace

SpliceEnd Splice(stream::StreamPtr a, stream::StreamPtr b) { return Relay(std::move(a), std::move(b)).run(); }

}  // namespace netutil
