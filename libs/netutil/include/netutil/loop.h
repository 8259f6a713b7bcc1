// One thread serving many sockets and pollable streams by readiness.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ctx/context.h"

namespace netutil {

class EventLoop {
public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs tasks and socket callbacks on the calling thread until stop() or
  // the end of c.
  void run(const ctx::Context& c);
  void stop();
  // Runs f on the loop's thread, soon; safe from any thread (and from a
  // stream's notify callback: it only queues).
  void post(std::function<void()> f);

  // Loop thread only. cb(events) runs whenever fd is ready for events
  // (level-triggered EPOLLIN / EPOLLOUT); 0 events keeps fd registered but
  // quiet.
  void watch(int fd, uint32_t events, std::function<void(uint32_t)> cb);
  void modify(int fd, uint32_t events);
  void unwatch(int fd);
  // Loop thread only: runs f on the loop's thread once d has passed.
  void after(std::chrono::nanoseconds d, std::function<void()> f);

private:
  int waitTimeout() const;
  void runTimers();

  int ep_, efd_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
  bool stop_ = false;
  std::unordered_map<int, std::function<void(uint32_t)>> fds_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
};

}  // namespace netutil
