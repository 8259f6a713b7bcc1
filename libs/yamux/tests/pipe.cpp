/*
 * Joins two in-memory connection ends through a pair of bounded byte queues, so that what one end
 * writes the other reads. Both ends share each queue's mutex, condition variable and closed flag;
 * a writer blocks while its queue is full, a reader while its own is empty. Closing or destroying
 * either end closes both queues.
 */
#include "pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "errs/error.h"

namespace yamuxtest {

namespace {

struct Direction {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::byte> buf;
  bool closed = false;
};

class End : public yamux::Conn {
public:
  End(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out, size_t cap, std::string name)
      : in_(std::move(in)), out_(std::move(out)), cap_(cap), name_(std::move(name)) {}
  ~End() override { close(); }

  size_t read(std::span<std::byte> b) override {
    std::unique_lock<std::mutex> lk(in_->mu);
    in_->cv.wait(lk, [&] { return !in_->buf.empty() || in_->closed; });
    // Bytes queued before a close are still delivered first. After that the peer's close reads as
    // 0, while this end's own close raises.
    if (in_->buf.empty()) {
      if (closedHere_) errs::raise("pipe: use of closed connection");
      return 0;
    }
    size_t n = std::min(b.size(), in_->buf.size());
    std::copy_n(in_->buf.begin(), n, b.begin());
    in_->buf.erase(in_->buf.begin(), in_->buf.begin() + static_cast<std::ptrdiff_t>(n));
    in_->cv.notify_all();
    return n;
  }

  void write(std::span<const std::byte> b, ctx::Clock::time_point deadline) override {
    std::unique_lock<std::mutex> lk(out_->mu);
    size_t off = 0;
    while (off < b.size()) {
      bool ok = out_->cv.wait_until(lk, deadline, [&] { return out_->closed || out_->buf.size() < cap_; });
      if (out_->closed) errs::raise("pipe: connection closed");
      if (!ok) errs::raise("pipe: write timeout");
      // The wait left room above zero: with a capacity of 4, 10 bytes go in as 4, 4 and 2 if the
      // reader empties the queue each time.
      size_t n = std::min(b.size() - off, cap_ - out_->buf.size());
      out_->buf.insert(out_->buf.end(), b.begin() + static_cast<std::ptrdiff_t>(off),
                       b.begin() + static_cast<std::ptrdiff_t>(off + n));
      off += n;
      out_->cv.notify_all();
    }
  }

  // Both directions end, like shutting a socket down both ways.
  void close() override {
    // Set before the queues are marked, so a reader woken by this close sees it; atomic because
    // neither mutex guards it.
    closedHere_ = true;
    for (auto* d : {in_.get(), out_.get()}) {
      std::lock_guard<std::mutex> g(d->mu);
      d->closed = true;
      d->cv.notify_all();
    }
  }

  std::string localAddr() const override { return name_; }
  std::string remoteAddr() const override { return name_ == "a" ? "b" : "a"; }

private:
  std::shared_ptr<Direction> in_, out_;
  size_t cap_;
  std::string name_;
  std::atomic<bool> closedHere_{false};
};

}  // namespace

std::pair<std::unique_ptr<yamux::Conn>, std::unique_ptr<yamux::Conn>> pipe(size_t capacity) {
  auto ab = std::make_shared<Direction>();
  auto ba = std::make_shared<Direction>();
  return {std::make_unique<End>(ba, ab, capacity, "a"), std::make_unique<End>(ab, ba, capacity, "b")};
}

}  // namespace yamuxtest
