/*
 * Multiplexes descriptors, timers and queued tasks on the one thread that calls run. Each pass
 * runs the queued tasks, sleeps in epoll_wait until a descriptor is ready or the earliest timer is
 * due, then runs due timers before the callbacks of ready descriptors. post and stop reach the
 * loop from other threads through the mutex and an eventfd that ends the sleep. The descriptor and
 * timer maps have no lock, so they belong to the loop's thread alone.
 */
#include "netutil/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "osnet/errors.h"

namespace netutil {

EventLoop::EventLoop() : ep_(::epoll_create1(EPOLL_CLOEXEC)), efd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (ep_ < 0 || efd_ < 0) {
    int err = errno;
    if (ep_ >= 0) ::close(ep_);
    if (efd_ >= 0) ::close(efd_);
    errs::raisef("event loop: {}", osnet::sysText(err));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = efd_;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, efd_, &ev);
}

EventLoop::~EventLoop() {
  ::close(ep_);
  ::close(efd_);
}

void EventLoop::post(std::function<void()> f) {
  bool first;
  {
    std::lock_guard g(mu_);
    first = posted_.empty();
    posted_.push_back(std::move(f));
  }
  // One wake-up per batch: the loop takes the whole queue at once.
  if (first) {
    uint64_t one = 1;
    (void)!::write(efd_, &one, sizeof one);
  }
}

void EventLoop::stop() {
  {
    std::lock_guard g(mu_);
    // Nothing resets this, so a run that begins after stop returns before running any queued task.
    stop_ = true;
  }
  uint64_t one = 1;
  (void)!::write(efd_, &one, sizeof one);
}

void EventLoop::watch(int fd, uint32_t events, std::function<void(uint32_t)> cb) {
  fds_[fd] = std::move(cb);
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    int err = errno;
    fds_.erase(fd);
    errs::raisef("epoll: {}", osnet::sysText(err));
  }
}

void EventLoop::modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd) {
  if (fds_.erase(fd)) ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::after(std::chrono::nanoseconds d, std::function<void()> f) {
  timers_.emplace(std::chrono::steady_clock::now() + d, std::move(f));
}

// epoll's timeout until the next timer: -1 without one.
int EventLoop::waitTimeout() const {
  if (timers_.empty()) return -1;
  auto left = timers_.begin()->first - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: with 0.3 ms left this sleeps 1 ms, where rounding down would give 0 and spin until
  // the timer is due.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void EventLoop::runTimers() {
  // Read once, so a timer that f adds with a positive delay waits for a later pass instead of
  // extending this one.
  auto now = std::chrono::steady_clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    auto f = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    f();
  }
}

void EventLoop::run(const ctx::Context& c) {
  auto reg = c.onDone([this] { stop(); });
  epoll_event evs[128];
  std::vector<std::function<void()>> tasks;
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (stop_) return;
      tasks.swap(posted_);
    }
    // Run without the lock, so a task may itself call post or stop.
    for (auto& t : tasks) t();
    tasks.clear();
    {
      std::lock_guard g(mu_);
      if (stop_) return;
      if (!posted_.empty()) continue;
    }
    int n = ::epoll_wait(ep_, evs, 128, waitTimeout());
    if (n < 0 && errno != EINTR) errs::raisef("epoll: {}", osnet::sysText(errno));
    runTimers();
    for (int i = 0; i < n; i++) {
      int fd = evs[i].data.fd;
      if (fd == efd_) {
        // One read zeroes the counter however many writes it holds; left unread, it would make
        // every later epoll_wait return at once.
        uint64_t v;
        (void)!::read(efd_, &v, sizeof v);
        continue;
      }
      // A callback may unwatch (and close) other descriptors of this batch.
      auto it = fds_.find(fd);
      if (it == fds_.end()) continue;
      // Copied because the callback may unwatch its own fd, which would destroy the stored
      // function while it runs.
      auto cb = it->second;
      cb(evs[i].events);
    }
  }
}

}  // namespace netutil
