// Stream opens taken off the serving thread: a few threads run them in the
// order they were asked for. An open may wait a long time (at the peer's
// stream limit); each one's limit counts from when it was asked for, so
// the opens behind it in the queue lose nothing by waiting their turn:
// every open ahead of them ends by its own, earlier, deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ctx/context.h"
#include "netutil/udp_serve.h"

namespace netutil::detail {

class Openers {
public:
  Openers() = default;
  Openers(const Openers&) = delete;
  Openers& operator=(const Openers&) = delete;
  ~Openers() { stop(); }

  void start(int threads) {
    for (int i = 0; i < std::max(1, threads); i++) threads_.emplace_back([this] { work(); });
  }

  // Runs job on an opener thread, after those asked for before it.
  void post(std::function<void()> job) {
    std::lock_guard g(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    cv_.notify_one();
  }

  // No more jobs run: those still queued are dropped (whatever they hold
  // is released here) and the threads are joined once their current job
  // ends.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard g(mu_);
      stopping_ = true;
      dropped.swap(queue_);
      cv_.notify_all();
    }
    dropped.clear();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // One open asked for at since, under c and ended by since + limit when
  // there is a limit: the stream, or why there is none.
  struct Opened {
    stream::StreamPtr stream;
    errs::Error err;
  };
  static Opened attempt(const OpenStreamFunc& open, const ctx::Context& c, ctx::Clock::time_point since,
                        std::chrono::nanoseconds limit) {
    Opened o;
    try {
      o.stream = open(limit <= std::chrono::nanoseconds::zero()
                          ? c
                          : ctx::withDeadline(c, since + std::chrono::duration_cast<ctx::Clock::duration>(limit)));
      if (!o.stream) o.err = errs::New("no stream");
    } catch (const errs::Failure& f) {
      o.err = f.error();
    } catch (const std::exception& e) {
      o.err = errs::New(e.what());
    }
    return o;
  }

private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace netutil::detail
