#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "netutil/datagram.h"
#include "netutil/loop.h"
#include "netutil/udp_serve.h"
#include "openers.h"

namespace netutil {

const errs::Error ErrNoStream = errs::Error::sentinel("no stream available");

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultMaxFlows = 4096;
constexpr std::chrono::nanoseconds kDefaultIdle = 60s;
// Threads that open the streams of new flows, in the order their first
// datagrams came.
constexpr int kOpeners = 4;
// What a flow holds while its stream opens: the first datagram always,
// then up to these many datagrams and bytes; later ones are dropped.
constexpr size_t kHeldDatagrams = 8;
constexpr size_t kHeldBytes = 64 * 1024;
// Drops by the system are told at most this often.
constexpr std::chrono::nanoseconds kDropReport = 10s;

struct Flow {
  std::string key;
  Addr peer;
  stream::StreamPtr stream;     // set once opened, under the table's lock
  ctx::Clock::time_point last;  // guarded by the table's lock
  // While the stream opens (guarded by the table's lock): the datagrams
  // that came meanwhile, to be sent once it is open.
  bool opening = false;
  std::vector<std::vector<std::byte>> held;
  size_t heldBytes = 0;
  // Keeps the frames written into the stream whole and in order: the
  // reading thread writes, and so does the opener with what was held.
  std::mutex writeMu;
  std::atomic<uint64_t> bytesIn{0};
  std::atomic<uint64_t> bytesOut{0};

  // The return direction when it is served by the event loop (loop
  // thread only): frame bytes read so far, and whether a step is queued.
  uint64_t id = 0;
  std::vector<std::byte> pending;
  std::atomic<bool> queued{false};
};

// Ends a flow's stream, if it has one yet. Closing alone does not end a
// read everywhere (a yamux stream only half-closes), so a read deadline in
// the past also cuts short the flow's return task, which would otherwise
// wait for the far side to close.
void endStream(const stream::StreamPtr& s) {
  if (!s) return;
  try {
    s->SetReadDeadline(ctx::Clock::now());
  } catch (const errs::Failure&) {
  }
  try {
    s->Close();
  } catch (const errs::Failure&) {
  }
}

uint64_t budget(int factor, uint64_t in) {
  uint64_t f = static_cast<uint64_t>(factor);
  if (in > std::numeric_limits<uint64_t>::max() / f) return std::numeric_limits<uint64_t>::max();
  return in * f;
}

class Server {
public:
  Server(const ctx::Context& c, std::shared_ptr<PacketConn> pc, OpenStreamFunc open, UDPServeOpts opts,
         kvlog::Logger log)
      : c_(c), pc_(std::move(pc)), open_(std::move(open)), opts_(std::move(opts)), log_(std::move(log)) {
    idle_ = opts_.Idle > 0ns ? opts_.Idle : kDefaultIdle;
    limit_ = opts_.MaxFlows == 0 ? kDefaultMaxFlows : opts_.MaxFlows;
    clock_ = opts_.clock ? opts_.clock : systemClock();
  }

  void run() {
    ctx::Context inner = inner_;
    auto closer = c_.onDone([pc = pc_] { pc->Close(); });
    openers_.start(kOpeners);
    std::thread sweeper([this, inner] { sweep(inner); });
    std::thread returns([this] {
      try {
        loop_.run(ctx::background());
      } catch (const errs::Failure&) {
      }
    });

    std::vector<std::byte> buf(kMaxDatagram);
    for (;;) {
      Addr from;
      size_t n;
      try {
        n = pc_->readFrom(buf, from);
      } catch (const errs::Failure&) {
        break;
      }
      if (pc_->drops() != dropsTold_) tellDrops(false);
      std::shared_ptr<Flow> f = flowFor(from, std::span(buf.data(), n));
      if (!f) continue;
      std::lock_guard wl(f->writeMu);
      try {
        WriteDatagram(*f->stream, std::span(buf.data(), n));
      } catch (const errs::Failure&) {
        drop(f);
      }
    }

    if (pc_->drops() != dropsTold_) tellDrops(true);
    inner.cancel();
    sweeper.join();
    // Opens under way end with inner; those not begun are dropped.
    openers_.stop();
    // Nothing will feed the remaining flows any more: end their streams now
    // rather than leave them to whoever owns the session.
    std::unordered_map<std::string, std::shared_ptr<Flow>> rest;
    {
      std::lock_guard lk(mu_);
      rest.swap(flows_);
    }
    for (auto& [key, f] : rest) endStream(f->stream);
    // No task outlives the call: with every stream ended they finish soon.
    for (auto& t : tasks_) t.thread.join();
    loop_.post([this] {
      for (auto& [id, f] : looped_) f->stream->SetNotify({});
      looped_.clear();
      loop_.stop();
    });
    returns.join();
  }

private:
  // Reading thread: datagrams the system dropped for want of room in the
  // socket's receive buffer (the reader fell behind a burst), told in one
  // line at most every so often, and once more on the way out.
  void tellDrops(bool last) {
    auto now = clock_->now();
    if (!last && dropsToldAt_ && now - *dropsToldAt_ < kDropReport) return;
    uint64_t total = pc_->drops();
    // The system counts in 32 bits.
    uint32_t dropped = static_cast<uint32_t>(total - dropsTold_);
    log_.warn("udp: datagrams dropped by the system, the receive buffer was full", {{"dropped", dropped}});
    dropsTold_ = total;
    dropsToldAt_ = now;
  }

  // The flow to write a datagram from a peer into now; null when the
  // datagram was held for a flow whose stream is still opening, or dropped.
  // A new peer's flow is made here and its stream opened elsewhere, so
  // that an open waiting at the peer's stream limit holds up no other flow.
  std::shared_ptr<Flow> flowFor(const Addr& from, std::span<const std::byte> d) {
    std::string key = from.String();
    std::unique_lock lk(mu_);
    if (auto it = flows_.find(key); it != flows_.end()) {
      std::shared_ptr<Flow> f = it->second;
      f->last = clock_->now();
      if (f->opening) {
        hold(*f, d);
        return nullptr;
      }
      f->bytesIn += d.size();
      return f;
    }
    if (opts_.AllowNewFlow && !opts_.AllowNewFlow(key)) return nullptr;
    stream::StreamPtr evicted;
    if (limit_ > 0 && flows_.size() >= static_cast<size_t>(limit_)) evicted = evictOldest();
    auto f = std::make_shared<Flow>();
    f->key = key;
    f->peer = from;
    f->last = clock_->now();
    f->opening = true;
    hold(*f, d);
    flows_[key] = f;
    lk.unlock();
    endStream(evicted);
    openers_.post([this, f, since = ctx::Clock::now()] { open(f, since); });
    return nullptr;
  }

  // With the lock held: keeps a datagram for a flow whose stream opens.
  static void hold(Flow& f, std::span<const std::byte> d) {
    if (!f.held.empty() && (f.held.size() >= kHeldDatagrams || f.heldBytes + d.size() > kHeldBytes)) return;
    f.held.emplace_back(d.begin(), d.end());
    f.heldBytes += d.size();
  }

  // Opener thread: the stream of a flow whose first datagram came at
  // since; what the flow held meanwhile is sent into it first.
  void open(const std::shared_ptr<Flow>& f, ctx::Clock::time_point since) {
    detail::Openers::Opened o = detail::Openers::attempt(open_, inner_, since, opts_.openLimit);
    stream::StreamPtr st = std::move(o.stream);
    errs::Error err = o.err;
    std::lock_guard wl(f->writeMu);
    std::vector<std::vector<std::byte>> held;
    {
      std::unique_lock lk(mu_);
      auto it = flows_.find(f->key);
      bool current = it != flows_.end() && it->second == f;
      if (!err && current) {
        f->stream = st;
        try {
          startReturnTrip(f);
        } catch (const std::system_error& e) {
          f->stream = nullptr;
          err = errs::New(e.what());
        }
      }
      if (err || !current) {
        // A failed open loses the datagram that asked for it; the ones
        // that came meanwhile ask again, as a later datagram would. A flow
        // gone meanwhile (swept, evicted, the service ending) has no use
        // for its stream.
        bool again = false;
        if (current && err && f->held.size() > 1) {
          f->heldBytes -= f->held.front().size();
          f->held.erase(f->held.begin());
          again = true;
        } else if (current) {
          flows_.erase(it);
        }
        lk.unlock();
        endStream(st);
        if (err && !errs::is(err, ErrNoStream)) log_.warn("udp: open stream failed", {{"peer", f->key}, {"err", err}});
        if (again) openers_.post([this, f, since = ctx::Clock::now()] { open(f, since); });
        return;
      }
      f->opening = false;
      held.swap(f->held);
      f->heldBytes = 0;
      for (const auto& d : held) f->bytesIn += d.size();
    }
    for (const auto& d : held) {
      try {
        WriteDatagram(*st, d);
      } catch (const errs::Failure&) {
        drop(f);
        return;
      }
    }
  }

  // Removes the flow quiet for longest (the first met among equals) and
  // hands back its stream to close. Called with the lock held.
  stream::StreamPtr evictOldest() {
    auto oldest = flows_.end();
    for (auto it = flows_.begin(); it != flows_.end(); ++it) {
      if (oldest == flows_.end() || it->second->last < oldest->second->last) oldest = it;
    }
    if (oldest == flows_.end()) return nullptr;
    stream::StreamPtr s = oldest->second->stream;
    log_.warn("udp: flow table full, evicting oldest-idle", {{"evicted", oldest->first}, {"max", limit_}});
    flows_.erase(oldest);
    return s;
  }

  // Ends a flow: out of the table if it is still the one there, and its
  // stream closed.
  void drop(const std::shared_ptr<Flow>& f) {
    {
      std::lock_guard lk(mu_);
      if (auto it = flows_.find(f->key); it != flows_.end() && it->second == f) flows_.erase(it);
    }
    endStream(f->stream);
  }

  // Runs the flow's return task, first joining tasks that have finished so
  // that their threads do not pile up. Called with the lock held, by the
  // opener that opened its stream.
  void startReturnTrip(const std::shared_ptr<Flow>& f) {
    if (f->stream->pollable()) {
      // Served by the event loop: no thread per flow.
      f->id = ++nextID_;
      loop_.post([this, f] { watchReturn(f); });
      return;
    }
    std::erase_if(tasks_, [](Task& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::thread([this, f, done] {
                        returnTrip(f);
                        done->store(true);
                      }),
                      done});
  }

  // Loop thread: the flow's stream tells the loop when it has data.
  void watchReturn(const std::shared_ptr<Flow>& f) {
    looped_[f->id] = f;
    Flow* raw = f.get();
    uint64_t id = f->id;
    // Called under the stream's lock: only queue the step, once.
    f->stream->SetNotify([this, raw, id] {
      if (!raw->queued.exchange(true)) loop_.post([this, id] { returnStep(id); });
    });
    returnStep(id);
  }

  // Loop thread: every whole frame the stream has is sent to the peer.
  void returnStep(uint64_t id) {
    auto it = looped_.find(id);
    if (it == looped_.end()) return;
    std::shared_ptr<Flow> f = it->second;
    f->queued = false;
    try {
      for (;;) {
        std::optional<size_t> got = f->stream->TryRead(scratch_);
        if (!got) return;
        if (*got == 0) break;
        f->pending.insert(f->pending.end(), scratch_.begin(), scratch_.begin() + long(*got));
        size_t off = 0;
        while (f->pending.size() - off >= 2) {
          size_t n = std::to_integer<size_t>(f->pending[off]) << 8 | std::to_integer<size_t>(f->pending[off + 1]);
          if (f->pending.size() - off - 2 < n) break;
          sendBack(*f, std::span(f->pending.data() + off + 2, n));
          off += 2 + n;
        }
        f->pending.erase(f->pending.begin(), f->pending.begin() + long(off));
        if (f->pending.empty() && f->pending.capacity() > 4096) f->pending.shrink_to_fit();
      }
    } catch (const errs::Failure&) {
    }
    f->stream->SetNotify({});
    looped_.erase(id);
    drop(f);
  }

  // A datagram from the stream to the peer, within the budget; throws
  // when the socket fails.
  void sendBack(Flow& f, std::span<const std::byte> d) {
    if (opts_.AmpFactor > 0) {
      uint64_t in = f.bytesIn.load(), out = f.bytesOut.load();
      if (out + d.size() > budget(opts_.AmpFactor, in)) {
        log_.warn("udp: amplification budget exceeded, dropping datagram",
                  {{"peer", f.key}, {"in", in}, {"out", out}, {"drop", d.size()}});
        return;
      }
    }
    pc_->writeTo(d, f.peer);
    f.bytesOut += d.size();
  }

  // Datagrams from the stream back to the peer, within the budget.
  void returnTrip(const std::shared_ptr<Flow>& f) {
    std::vector<std::byte> buf(kMaxDatagram);
    try {
      for (;;) {
        size_t n = ReadDatagram(*f->stream, buf);
        sendBack(*f, std::span(buf.data(), n));
      }
    } catch (const errs::Failure&) {
    }
    drop(f);
  }

  // Only datagrams from the peer refresh a flow, so a flow the far side
  // keeps talking to still expires when the peer has gone quiet.
  void sweep(const ctx::Context& inner) {
    auto period = std::max<ctx::Clock::duration>(idle_ / 2, 1ns);
    auto next = clock_->now() + period;
    while (clock_->sleepUntil(inner, next)) {
      auto now = clock_->now();
      std::vector<stream::StreamPtr> closing;
      {
        std::lock_guard lk(mu_);
        for (auto it = flows_.begin(); it != flows_.end();) {
          if (now - it->second->last > idle_) {
            closing.push_back(it->second->stream);
            it = flows_.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& s : closing) endStream(s);
      // A periodic timer: ticks missed while the process was held up are
      // dropped, not made up in a burst.
      next += period;
      if (next <= now) next = now + period;
    }
  }

  ctx::Context c_;
  ctx::Context inner_ = ctx::withCancel(c_);  // ends the opens and the sweeper with the service
  std::shared_ptr<PacketConn> pc_;
  OpenStreamFunc open_;
  UDPServeOpts opts_;
  kvlog::Logger log_;
  std::chrono::nanoseconds idle_;
  int limit_;
  std::shared_ptr<Clock> clock_;

  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Flow>> flows_;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks_;  // guarded by the table's lock until the openers are stopped

  // Return directions of pollable streams: one loop for every flow.
  EventLoop loop_;
  uint64_t nextID_ = 0;  // guarded by the table's lock
  std::unordered_map<uint64_t, std::shared_ptr<Flow>> looped_;  // the loop's
  std::vector<std::byte> scratch_ = std::vector<std::byte>(kMaxDatagram + 2);
  detail::Openers openers_;
  uint64_t dropsTold_ = 0;  // the reading thread's
  std::optional<ctx::Clock::time_point> dropsToldAt_;
};

}  // namespace

void ServeUDP(const ctx::Context& c, std::shared_ptr<PacketConn> pc, OpenStreamFunc open, UDPServeOpts opts,
              kvlog::Logger log) {
  Server(c, std::move(pc), std::move(open), std::move(opts), std::move(log)).run();
}

}  // namespace netutil
