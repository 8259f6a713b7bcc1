#include "ctx/context.h"
#include "ctx/deadlines.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ctx {

const errs::Error Canceled = errs::Error::sentinel("context canceled");
const errs::Error DeadlineExceeded = errs::Error::sentinel("context deadline exceeded");

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  errs::Error err;
  std::optional<Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  // The callback the cancelling thread is running (0: none), so that
  // unregistering it from another thread can wait for it to return.
  uint64_t running = 0;
  std::thread::id runner;
  std::condition_variable ranCv;
  std::shared_ptr<State> parent;  // keeps the parent's deadline alive
  Registration parentReg;
  // Set while the deadline service holds an entry for this context: the
  // entry goes when the context does, so short-lived contexts with long
  // deadlines (one per relayed connection) do not pile up until they expire.
  bool timed = false;

  ~State();

  void cancel(errs::Error cause) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (done) return;
      done = true;
      err = std::move(cause);
      runner = std::this_thread::get_id();
    }
    cv.notify_all();
    // One at a time, each taken out of the table just before it runs: a
    // callback unregistered meanwhile never runs, and one already running
    // is waited for by whoever unregisters it.
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> g(mu);
        if (running != 0) {
          running = 0;
          ranCv.notify_all();
        }
        if (callbacks.empty()) return;
        auto it = callbacks.begin();
        running = it->first;
        f = std::move(it->second);
        callbacks.erase(it);
      }
      f();
      // Whatever f captured goes before its registration counts as done.
      f = nullptr;
    }
  }
};

namespace {

// One thread for every deadline in the process: it cancels each context when
// its time comes, so deadline expiry wakes waiters exactly like a cancel.
class DeadlineService {
public:
  static DeadlineService& get() {
    // Never destroyed: the thread may still be waiting at exit.
    static DeadlineService* svc = new DeadlineService();
    return *svc;
  }

  void add(Clock::time_point when, const std::shared_ptr<State>& s) {
    {
      std::lock_guard<std::mutex> g(mu_);
      q_.emplace(when, s);
      s->timed = true;
      if (!started_) {
        started_ = true;
        // The timer thread must never be the one a process signal lands
        // on (SIGINT/SIGTERM belong to the signal watcher): it starts with
        // every signal blocked.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([this] { loop(); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
      }
    }
    cv_.notify_one();
  }

  // Drops the entries at `when` whose context is gone (called as one is
  // destroyed, so its own entry is among them).
  void drop(Clock::time_point when) {
    std::lock_guard<std::mutex> g(mu_);
    auto [it, end] = q_.equal_range(when);
    while (it != end) it = it->second.expired() ? q_.erase(it) : std::next(it);
  }

  size_t size() {
    std::lock_guard<std::mutex> g(mu_);
    return q_.size();
  }

private:
  void loop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = q_.begin();
      // A copy: the entry may be dropped while we wait.
      const Clock::time_point next = it->first;
      if (Clock::now() < next) {
        cv_.wait_until(lk, next);
        continue;
      }
      std::weak_ptr<State> w = it->second;
      q_.erase(it);
      lk.unlock();
      if (auto s = w.lock()) s->cancel(DeadlineExceeded);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<State>> q_;
  bool started_ = false;
};

}  // namespace

State::~State() {
  if (timed) DeadlineService::get().drop(*deadline);
}

size_t pendingDeadlines() { return DeadlineService::get().size(); }

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Registration::reset() {
  if (id_ == 0) return;
  if (auto s = s_.lock()) {
    std::unique_lock<std::mutex> g(s->mu);
    // Running on another thread: what it touches must outlive it. On the
    // cancelling thread itself (a callback dropping its own registration)
    // waiting would never end.
    if (s->callbacks.erase(id_) == 0 && s->running == id_ && s->runner != std::this_thread::get_id()) {
      s->ranCv.wait(g, [&] { return s->running != id_; });
    }
  }
  id_ = 0;
  s_.reset();
}

Context::Context() : s_(std::make_shared<State>()) {}

bool Context::done() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->done;
}

errs::Error Context::err() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->err;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->deadline;
}

void Context::cancel(errs::Error cause) const {
  // A callback may drop the last handle on this context while it runs.
  std::shared_ptr<State> s = s_;
  s->cancel(cause ? std::move(cause) : Canceled);
}

Registration Context::onDone(std::function<void()> f) const {
  {
    std::lock_guard<std::mutex> g(s_->mu);
    if (!s_->done) {
      uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(f));
      return Registration(s_, id);
    }
  }
  f();
  return {};
}

bool Context::sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lk(s_->mu);
  s_->cv.wait_until(lk, until, [&] { return s_->done; });
  return !s_->done;
}

void Context::wait() const {
  std::unique_lock<std::mutex> lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->done; });
}

void Context::check() const {
  if (auto e = err()) errs::raise(e);
}

Context background() { return Context(); }

Context withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.state();
  s->deadline = parent.deadline();
  std::weak_ptr<State> w = s;
  std::weak_ptr<State> pw = parent.state();
  auto reg = parent.onDone([w, pw] {
    auto c = w.lock();
    auto p = pw.lock();
    if (!c || !p) return;
    errs::Error e;
    {
      std::lock_guard<std::mutex> g(p->mu);
      e = p->err;
    }
    c->cancel(e);
  });
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->parentReg = std::move(reg);
  }
  return Context(s);
}

Context withDeadline(const Context& parent, Clock::time_point when) {
  Context c = withCancel(parent);
  {
    std::lock_guard<std::mutex> g(c.s_->mu);
    if (c.s_->deadline && *c.s_->deadline <= when) return c;
    c.s_->deadline = when;
  }
  if (when <= Clock::now()) {
    c.cancel(DeadlineExceeded);
  } else {
    DeadlineService::get().add(when, c.s_);
  }
  return c;
}

Context withTimeout(const Context& parent, Clock::duration d) { return withDeadline(parent, Clock::now() + d); }

}  // namespace ctx
