#include "netutil/tcp_serve.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "netutil/loop.h"
#include "openers.h"
#include "osnet/errors.h"

namespace netutil {

namespace {

// What one read may take before the other side has to catch up: at most
// this much waits per direction and connection, and only while that side
// is slower.
constexpr size_t kRelayBuffer = 64 * 1024;

// How long a listener rests after accepting failed: doubling from the
// first pause up to the last, and shorter when a connection of ours ends.
constexpr std::chrono::nanoseconds kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr std::chrono::nanoseconds kMaxAcceptPause = std::chrono::seconds(1);

// One local connection and its stream. Touched on the loop's thread only.
struct Relay {
  uint64_t id = 0;
  std::shared_ptr<TCPConn> conn;
  stream::StreamPtr st;
  std::string local;
  std::vector<std::byte> up, down;  // held back: local to stream, stream to local
  size_t upOff = 0, upLen = 0, downOff = 0, downLen = 0;
  bool localEOF = false, finSent = false, streamEOF = false, localShut = false;
  uint32_t interest = EPOLLIN;
  // What epoll last said of the socket, so that a step the stream asked for
  // makes no system call that would only say "not yet".
  bool canRead = true, canWrite = true;
  std::atomic<bool> queued{false};  // a step is already posted
};

// A connection waiting for its stream; reset if the wait is given up.
struct Waiting {
  std::shared_ptr<TCPConn> conn;
  explicit Waiting(std::shared_ptr<TCPConn> c) : conn(std::move(c)) {}
  ~Waiting() {
    if (conn) conn->Abort();
  }
};

class Server {
public:
  Server(const ctx::Context& c, std::shared_ptr<TCPListener> ln, OpenStreamFunc open, TCPServeOpts opts)
      : c_(c), ln_(std::move(ln)), open_(std::move(open)), opts_(std::move(opts)) {}

  void run() {
    auto closer = c_.onDone([this] { ln_->Close(); });
    openers_.start(opts_.openers);
    try {
      pause_ = firstPause();
      watchListener();
      loop_.run(c_);
    } catch (const errs::Failure&) {
    }
    // Shutting down: no more opens, every connection still here is reset
    // (those waiting for an opener as their jobs are dropped).
    openers_.stop();
    for (auto& [id, r] : relays_) {
      r->st->SetNotify({});
      r->st->Abort();
      r->conn->Abort();
    }
    relays_.clear();
    ln_->Close();
  }

private:
  void watchListener() {
    loop_.watch(ln_->fd(), EPOLLIN, [this](uint32_t) { acceptAll(); });
  }

  std::chrono::nanoseconds firstPause() const {
    return opts_.acceptPause > std::chrono::nanoseconds::zero() ? opts_.acceptPause : kFirstAcceptPause;
  }

  void acceptAll() {
    for (;;) {
      std::shared_ptr<TCPConn> conn;
      // Read before the connection is taken: its open limit never starts
      // later than the connection was accepted.
      ctx::Clock::time_point since = ctx::Clock::now();
      errs::Error err;
      conn = ln_->tryAccept(err);
      if (!conn) {
        if (!err) return;
        if (c_.done() || ln_->closed()) {
          loop_.unwatch(ln_->fd());
        } else {
          rest(err);
        }
        return;
      }
      if (troubled_) {
        troubled_ = false;
        pause_ = firstPause();
      }
      auto waiting = std::make_shared<Waiting>(std::move(conn));
      openers_.post([this, waiting, since] { open(std::move(waiting->conn), since); });
    }
  }

  // Accepting failed with the listener still open, mostly for want of
  // descriptors: waiting connections stay in the backlog while the
  // listener is out of the loop (a ready listener would wake it again at
  // once), until a pause has passed or one of ours has ended and given a
  // descriptor back. Told once per episode, which ends at the next
  // connection taken.
  void rest(const errs::Error& err) {
    loop_.unwatch(ln_->fd());
    resting_ = true;
    if (!troubled_) {
      troubled_ = true;
      if (opts_.acceptFailed) opts_.acceptFailed(err);
    }
    uint64_t gen = ++restGen_;
    loop_.after(pause_, [this, gen] {
      if (gen == restGen_) wake();
    });
    pause_ = std::min(pause_ * 2, std::max(firstPause(), kMaxAcceptPause));
  }

  // Loop thread: a resting listener goes back into the loop.
  void wake() {
    if (!resting_ || c_.done()) return;
    resting_ = false;
    ++restGen_;
    try {
      watchListener();
    } catch (const errs::Failure& f) {
      rest(f.error());
    }
  }

  // Opener thread: the stream for a connection accepted at since.
  void open(std::shared_ptr<TCPConn> conn, ctx::Clock::time_point since) {
    detail::Openers::Opened o = detail::Openers::attempt(open_, c_, since, opts_.openLimit);
    if (o.err) {
      if (opts_.resetOnOpenFailure) {
        conn->Abort();
      } else {
        conn->Close();
      }
      if (opts_.openFailed) opts_.openFailed(o.err);
      conn.reset();
      loop_.post([this] { wake(); });
      return;
    }
    loop_.post([this, conn, st = std::move(o.stream)] { start(conn, st); });
  }

  void start(const std::shared_ptr<TCPConn>& conn, const stream::StreamPtr& st) {
    auto r = std::make_shared<Relay>();
    r->id = ++nextID_;
    r->conn = conn;
    r->st = st;
    r->local = conn->RemoteAddr();
    relays_[r->id] = r;
    uint64_t id = r->id;
    try {
      loop_.watch(conn->fd(), r->interest, [this, id](uint32_t ev) { step(id, false, ev); });
      // Called under the stream's lock: only queue the step, once.
      Relay* raw = r.get();
      st->SetNotify([this, id, raw] {
        if (!raw->queued.exchange(true)) loop_.post([this, id] { step(id, true); });
      });
    } catch (const errs::Failure& f) {
      fail(*r, f.error(), true);
      return;
    }
    step(id);
  }

  void step(uint64_t id, bool fromStream = false, uint32_t events = 0) {
    auto it = relays_.find(id);
    if (it == relays_.end()) return;
    std::shared_ptr<Relay> keep = it->second;
    Relay& r = *keep;
    if (fromStream) r.queued = false;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) r.canRead = true;
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) r.canWrite = true;
    if (!pumpUp(r) || !pumpDown(r)) return;
    if (r.finSent && r.localShut) {
      finish(r);
      return;
    }
    uint32_t want = (!r.localEOF && r.upLen == 0 ? uint32_t{EPOLLIN} : 0u) | (r.downOff < r.downLen ? uint32_t{EPOLLOUT} : 0u);
    if (want != r.interest) {
      r.interest = want;
      loop_.modify(r.conn->fd(), want);
    }
  }

  // What a direction could not hand on yet, kept until it can; memory
  // only while a side is slower than the other.
  static void keep(std::vector<std::byte>& buf, size_t& off, size_t& len, std::span<const std::byte> rest) {
    buf.assign(rest.begin(), rest.end());
    off = 0;
    len = rest.size();
  }
  static void release(std::vector<std::byte>& buf, size_t& off, size_t& len) {
    std::vector<std::byte>().swap(buf);
    off = len = 0;
  }

  // Local to stream; false once the relay failed.
  bool pumpUp(Relay& r) {
    for (;;) {
      if (r.upOff < r.upLen) {
        size_t k;
        try {
          k = r.st->TryWrite(std::span(r.up.data() + r.upOff, r.upLen - r.upOff));
        } catch (const errs::Failure& f) {
          return fail(r, f.error(), false);
        }
        r.upOff += k;
        if (r.upOff < r.upLen) return true;  // the stream tells when it has room
        release(r.up, r.upOff, r.upLen);
      }
      if (r.localEOF) {
        if (!r.finSent) {
          r.finSent = true;
          try {
            r.st->CloseWrite();
          } catch (const errs::Failure& f) {
            return fail(r, f.error(), false);
          }
        }
        return true;
      }
      if (!r.canRead) return true;
      ssize_t n = ::recv(r.conn->fd(), scratch_.data(), scratch_.size(), 0);
      if (n > 0) {
        size_t k;
        try {
          k = r.st->TryWrite(std::span(scratch_.data(), size_t(n)));
        } catch (const errs::Failure& f) {
          return fail(r, f.error(), false);
        }
        if (k < size_t(n)) keep(r.up, r.upOff, r.upLen, std::span(scratch_.data() + k, size_t(n) - k));
      } else if (n == 0) {
        r.localEOF = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        r.canRead = false;
        return true;
      } else if (errno != EINTR) {
        return fail(r, osnet::netError("read tcp " + r.conn->LocalAddr() + "->" + r.local, errno), true);
      }
    }
  }

  // Sends as much of data to the local side as it takes now; false on a
  // failure. Sets *taken to what went out.
  bool sendLocal(Relay& r, std::span<const std::byte> data, size_t* taken) {
    *taken = 0;
    while (r.canWrite && *taken < data.size()) {
      ssize_t n = ::send(r.conn->fd(), data.data() + *taken, data.size() - *taken, MSG_NOSIGNAL);
      if (n > 0) {
        *taken += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        r.canWrite = false;  // EPOLLOUT tells
      } else {
        return fail(r, osnet::netError("write tcp " + r.conn->LocalAddr() + "->" + r.local, errno), true);
      }
    }
    return true;
  }

  // Stream to local; false once the relay failed.
  bool pumpDown(Relay& r) {
    for (;;) {
      if (r.downOff < r.downLen) {
        size_t k;
        if (!sendLocal(r, std::span(r.down.data() + r.downOff, r.downLen - r.downOff), &k)) return false;
        r.downOff += k;
        if (r.downOff < r.downLen) return true;
        release(r.down, r.downOff, r.downLen);
      }
      if (r.streamEOF) {
        if (!r.localShut) {
          r.localShut = true;
          try {
            r.conn->CloseWrite();
          } catch (const errs::Failure& f) {
            return fail(r, f.error(), true);
          }
        }
        return true;
      }
      std::optional<size_t> got;
      try {
        got = r.st->TryRead(scratch_);
      } catch (const errs::Failure& f) {
        return fail(r, f.error(), false);
      }
      if (!got) return true;  // the stream tells when data comes
      if (*got == 0) {
        r.streamEOF = true;
        continue;
      }
      size_t k;
      if (!sendLocal(r, std::span(scratch_.data(), *got), &k)) return false;
      if (k < *got) keep(r.down, r.downOff, r.downLen, std::span(scratch_.data() + k, *got - k));
    }
  }

  void forget(Relay& r) {
    r.st->SetNotify({});
    loop_.unwatch(r.conn->fd());
  }

  void finish(Relay& r) {
    forget(r);
    errs::capture([&] { r.st->Close(); });
    r.conn->Close();
    relays_.erase(r.id);
    wake();
  }

  bool fail(Relay& r, const errs::Error& err, bool atA) {
    forget(r);
    errs::capture([&] { r.st->Abort(); });
    r.conn->Abort();
    if (opts_.relayFailed && !c_.done()) opts_.relayFailed(r.local, SpliceEnd{err, atA});
    relays_.erase(r.id);
    wake();
    return false;
  }

  ctx::Context c_;
  std::shared_ptr<TCPListener> ln_;
  OpenStreamFunc open_;
  TCPServeOpts opts_;
  EventLoop loop_;
  std::vector<std::byte> scratch_ = std::vector<std::byte>(kRelayBuffer);  // the loop's

  detail::Openers openers_;

  std::unordered_map<uint64_t, std::shared_ptr<Relay>> relays_;
  uint64_t nextID_ = 0;

  // The listener's rests (loop thread only).
  bool resting_ = false, troubled_ = false;
  uint64_t restGen_ = 0;
  std::chrono::nanoseconds pause_{0};
};

}  // namespace

void ServeTCP(const ctx::Context& c, std::shared_ptr<TCPListener> ln, OpenStreamFunc open, TCPServeOpts opts) {
  Server(c, std::move(ln), std::move(open), std::move(opts)).run();
}

}  // namespace netutil
