/*
 * Polls a set of streams from the calling thread and sleeps between passes until a stream's
 * callback or the end of the context sets a shared flag, or the deadline passes. The first read
 * that gives bytes, an end or a failure settles a stream, and an end or a failure also stops the
 * loop. A last pass takes the callbacks off and closes the streams that did not answer.
 */
#include "target_check.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace forward::detail {

std::optional<Refusal> watchTargets(const ctx::Context& c, const std::vector<stream::StreamPtr>& streams,
                                    ctx::Clock::duration wait) {
  // The streams tell of news under their own locks, so the flag they set
  // is never held while a stream is read.
  struct News {
    std::mutex mu;
    std::condition_variable cv;
    bool any = false;
  };
  // Each callback holds a share of News, so one that runs late still finds the mutex alive.
  auto news = std::make_shared<News>();
  auto tell = [news] {
    std::lock_guard g(news->mu);
    news->any = true;
    news->cv.notify_all();
  };
  for (const auto& s : streams) s->SetNotify(tell);
  auto reg = c.onDone(tell);

  const auto deadline = ctx::Clock::now() + wait;
  std::vector<bool> settled(streams.size(), false);
  size_t left = streams.size();
  std::optional<Refusal> refused;
  std::array<std::byte, 512> buf;
  while (left > 0 && !refused && !c.done()) {
    for (size_t i = 0; i < streams.size() && !refused; i++) {
      if (settled[i]) continue;
      const stream::StreamPtr& s = streams[i];
      try {
        std::optional<size_t> got = s->TryRead(buf);
        if (!got) continue;
        settled[i] = true;
        left--;
        if (*got == 0) {
          refused = Refusal{i, {}};
        } else {
          s->SetNotify({});
          errs::capture([&] { s->Abort(); });
        }
      } catch (const errs::Failure& f) {
        settled[i] = true;
        left--;
        refused = Refusal{i, f.error()};
      }
    }
    if (left == 0 || refused) break;
    std::unique_lock lk(news->mu);
    if (!news->cv.wait_until(lk, deadline, [&] { return news->any; })) break;
    // Cleared before the next pass reads: news that comes during that pass sets it again and the
    // next wait returns at once.
    news->any = false;
  }
  for (size_t i = 0; i < streams.size(); i++) {
    streams[i]->SetNotify({});
    if (!settled[i] || (refused && refused->index == i)) errs::capture([&] { streams[i]->Close(); });
  }
  if (c.done()) return std::nullopt;
  return refused;
}

}  // namespace forward::detail
