// The Session and Stream faces of a QUIC connection.
#include <algorithm>
#include <cstring>

#include "conn.h"
#include "session.h"

namespace mux::quic {

namespace {

class QuicSession;

class QuicStream final : public Stream {
public:
  QuicStream(std::shared_ptr<QuicSession> sess, std::shared_ptr<Conn> conn, std::shared_ptr<StreamState> st)
      : sess_(std::move(sess)), conn_(std::move(conn)), st_(std::move(st)),
        local_(conn_->localText), remote_(conn_->remoteText) {}
  ~QuicStream() override { Close(); }

  void Close() override;
  std::string LocalAddr() const override { return local_; }
  size_t Read(std::span<std::byte> buf) override;
  std::string RemoteAddr() const override { return remote_; }
  void SetReadDeadline(Deadline d) override;
  void SetWriteDeadline(Deadline d) override;
  void Write(std::span<const std::byte> buf) override;
  bool canCloseWrite() const override { return true; }
  void CloseWrite() override;
  void Abort() override;
  bool pollable() const override { return true; }
  std::optional<size_t> TryRead(std::span<std::byte> buf) override;
  size_t TryWrite(std::span<const std::byte> buf) override;
  void SetNotify(std::function<void()> f) override;

private:
  // With the endpoint's lock held: buffered bytes into buf; buf into the
  // send chunks; whether writing is still possible (throws if not).
  size_t take(std::span<std::byte> buf);
  size_t buffer(std::span<const std::byte> buf);
  void checkWritable() const;
  EndpointCore& core() const { return conn_->core(); }
  [[noreturn]] void raiseReset() const {
    errs::raise(errs::Error::wrap(
        fmt::format("quic: stream {} reset by peer (code {})", st_->id, st_->resetCode), ErrReset));
  }

  std::shared_ptr<QuicSession> sess_;  // keeps the connection open while the stream lives
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<StreamState> st_;
  const std::string local_, remote_;
};

// Streams hold a shared_ptr to their session, so the session must itself be owned by one. Its
// destructor closes the connection only after the last stream object is gone.
class QuicSession final : public Session, public std::enable_shared_from_this<QuicSession> {
public:
  explicit QuicSession(std::shared_ptr<Conn> c) : conn_(std::move(c)) {}
  ~QuicSession() override { Close(); }

  StreamPtr AcceptStream(const ctx::Context& c) override;
  void Close() override;
  StreamPtr OpenStream(const ctx::Context& c) override;
  std::vector<std::string> PeerCertificates() const override;
  std::string RemoteAddr() const override { return conn_->remoteText; }
  const ctx::Context& done() const override { return conn_->doneCtx; }

private:
  template <class Ready>
  StreamPtr waitStream(const ctx::Context& c, Ready ready);

  std::shared_ptr<Conn> conn_;
};

// Wakes waiters on the connection when c ends. The callback keeps what it
// touches alive, since it may run after the waiter returned.
ctx::Registration wakeOnDone(const ctx::Context& c, const std::shared_ptr<Conn>& conn) {
  std::shared_ptr<EndpointCore> core = conn->endpoint()->core();
  // The empty lock closes a gap: a waiter may have checked c and not yet be asleep. Taking mu
  // makes the callback wait until cv.wait has released it, so the notification is not lost.
  return c.onDone([core, conn] {
    { std::lock_guard<std::mutex> g(core->mu); }
    conn->cv.notify_all();
  });
}

// Sleeps until ready(), called with mu held, yields a stream; null means keep waiting. A dead
// connection or an ended context throws first, even if a stream is available.
template <class Ready>
StreamPtr QuicSession::waitStream(const ctx::Context& c, Ready ready) {
  // Registered before mu is taken, since the callback locks the same mutex.
  ctx::Registration reg = wakeOnDone(c, conn_);
  std::unique_lock<std::mutex> lk(conn_->core().mu);
  for (;;) {
    if (conn_->dead) errs::raise(conn_->err);
    if (errs::Error e = c.err()) errs::raise(e);
    if (std::shared_ptr<StreamState> st = ready()) {
      return std::make_shared<QuicStream>(shared_from_this(), conn_, std::move(st));
    }
    conn_->cv.wait(lk);
  }
}

StreamPtr QuicSession::OpenStream(const ctx::Context& c) {
  // Before the handshake completes, and while the peer's stream limit is
  // reached, opening fails; the streams-extended callback wakes us.
  return waitStream(c, [this]() -> std::shared_ptr<StreamState> {
    if (!conn_->handshakeDone) return nullptr;
    auto st = std::make_shared<StreamState>();
    int64_t id = -1;
    // ngtcp2 is given only a raw pointer; the entry in conn_->streams is what keeps the state
    // behind it alive.
    int rv = ngtcp2_conn_open_bidi_stream(conn_->conn, &id, st.get());
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return nullptr;
    if (rv != 0) errs::raisef("quic: open stream: {}", ngtcp2_strerror(rv));
    st->id = id;
    conn_->streams[id] = st;
    return st;
  });
}

StreamPtr QuicSession::AcceptStream(const ctx::Context& c) {
  return waitStream(c, [this]() -> std::shared_ptr<StreamState> {
    if (conn_->acceptQ.empty()) return nullptr;
    auto st = conn_->acceptQ.front();
    conn_->acceptQ.pop_front();
    return st;
  });
}

void QuicSession::Close() {
  {
    std::lock_guard<std::mutex> g(conn_->core().mu);
    conn_->closeLocal();
  }
  conn_->core().runDeferred();
}

std::vector<std::string> QuicSession::PeerCertificates() const {
  std::lock_guard<std::mutex> g(conn_->core().mu);
  return conn_->peerCerts;
}

// Does not wait for the peer: data already written stays queued and the FIN follows it. A second
// call does nothing, so the destructor may follow an explicit Close or Abort.
void QuicStream::Close() {
  std::lock_guard<std::mutex> g(core().mu);
  StreamState& st = *st_;
  if (st.closedLocal) return;
  st.closedLocal = true;
  if (!conn_->dead && !st.gone) {
    // Ask the peer to stop sending, then finish our side after whatever
    // was written already.
    if (!st.fin && !st.reset) ngtcp2_conn_shutdown_stream_read(conn_->conn, st.id, 0);
    // Unread bytes count against the connection's receive window until credited. Without this,
    // eight streams closed with 1 MiB unread each would use up the 8 MiB of kConnWindow. It has to
    // come before rbytes is zeroed.
    ngtcp2_conn_extend_max_offset(conn_->conn, st.rbytes);
    st.finQueued = true;
    conn_->enqueue(st_);
    core().wake();
  }
  st.rbuf.clear();
  st.rbytes = 0;
  st.rhead = 0;
  // A Read or Write blocked on another thread wakes, sees closedLocal and throws ErrClosed.
  st.signal();
}

// Our end of data only: the peer may go on sending until its own FIN.
void QuicStream::CloseWrite() {
  std::lock_guard<std::mutex> g(core().mu);
  StreamState& st = *st_;
  if (st.closedLocal || st.finQueued) return;
  st.finQueued = true;
  if (!conn_->dead && !st.gone) {
    conn_->enqueue(st_);
    core().wake();
  }
  st.signal();
}

void QuicStream::Abort() {
  std::lock_guard<std::mutex> g(core().mu);
  StreamState& st = *st_;
  // Abort still acts after Close while the FIN is unsent. rbytes is 0 by then, so credit is not
  // returned twice.
  if (st.closedLocal && (st.finSent || st.stopped)) return;
  st.closedLocal = true;
  if (!conn_->dead && !st.gone) {
    // RESET_STREAM for what we sent, STOP_SENDING for what we would read;
    // the credit of unread bytes goes back to the connection.
    ngtcp2_conn_shutdown_stream(conn_->conn, st.id, 0);
    ngtcp2_conn_extend_max_offset(conn_->conn, st.rbytes);
    // Makes hasPending() false, so buffered data and a queued FIN no longer count as something to
    // send.
    st.stopped = true;
    core().wake();
  }
  st.rbuf.clear();
  st.rbytes = 0;
  st.rhead = 0;
  st.signal();
}

// Returns 0 at the end of data, or at once for an empty buf. Buffered bytes are handed out before
// the FIN, a dead connection or a passed deadline is looked at, so the tail still reaches the
// reader; a local close or a reset goes ahead of them.
size_t QuicStream::Read(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  std::unique_lock<std::mutex> lk(core().mu);
  StreamState& st = *st_;
  for (;;) {
    if (st.closedLocal) errs::raise(ErrClosed);
    if (st.reset) raiseReset();
    if (st.rbytes > 0) return take(buf);
    if (st.fin) return 0;
    if (conn_->dead) errs::raise(conn_->streamError());
    if (st.rdl) {
      if (ctx::Clock::now() >= *st.rdl) errs::raise(ErrTimeout);
      st.cv.wait_until(lk, *st.rdl);
    } else {
      st.cv.wait(lk);
    }
  }
}

// Returns once everything is buffered, not once it is acknowledged. If it throws midway, the part
// already buffered stays in the send chunks.
void QuicStream::Write(std::span<const std::byte> buf) {
  std::unique_lock<std::mutex> lk(core().mu);
  StreamState& st = *st_;
  size_t off = 0;
  while (off < buf.size()) {
    checkWritable();
    if (st.wdl && ctx::Clock::now() >= *st.wdl) errs::raise(ErrTimeout);
    uint64_t room = conn_->sendRoom(st_);
    // Waiting on cv releases mu, which the loop needs to process the acknowledgements that make
    // room.
    if (room == 0) {
      // Throttled until the peer acknowledges what it has.
      if (st.wdl) {
        st.cv.wait_until(lk, *st.wdl);
      } else {
        st.cv.wait(lk);
      }
      continue;
    }
    off += buffer(buf.subspan(off, size_t(std::min<uint64_t>(room, buf.size() - off))));
  }
}

// Callers hold mu and pass no more than sendRoom() allowed. unacked grows by exactly the bytes
// appended, so that it stays the sum over all streams.
size_t QuicStream::buffer(std::span<const std::byte> buf) {
  st_->append(buf.data(), buf.size());
  conn_->unacked += buf.size();
  conn_->enqueue(st_);
  core().wake();
  return buf.size();
}

void QuicStream::checkWritable() const {
  const StreamState& st = *st_;
  if (st.closedLocal || st.finQueued) errs::raise(ErrClosed);
  if (conn_->dead) errs::raise(conn_->streamError());
  if (st.stopped || st.gone)
    errs::raise(errs::Error::wrap(fmt::format("quic: stream {}: peer stopped reading", st.id), ErrReset));
}

size_t QuicStream::TryWrite(std::span<const std::byte> buf) {
  std::lock_guard<std::mutex> g(core().mu);
  checkWritable();
  uint64_t room = conn_->sendRoom(st_);
  size_t n = room == 0 ? 0 : buffer(buf.first(size_t(std::min<uint64_t>(room, buf.size()))));
  // With room for 60 of 100 bytes, 60 are taken and the flag asks to be told when acknowledgements
  // make room.
  if (n < buf.size()) st_->wantsRoom = true;
  return n;
}

// nullopt means nothing has arrived yet, while 0 means the end of data or an empty buf. An expired
// read deadline throws here even if bytes are buffered.
std::optional<size_t> QuicStream::TryRead(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  std::lock_guard<std::mutex> g(core().mu);
  StreamState& st = *st_;
  if (st.closedLocal) errs::raise(ErrClosed);
  if (st.reset) raiseReset();
  if (st.rdl && ctx::Clock::now() >= *st.rdl) errs::raise(ErrTimeout);
  if (st.rbytes > 0) return take(buf);
  if (st.fin) return 0;
  if (conn_->dead) errs::raise(conn_->streamError());
  return std::nullopt;
}

// signal() runs f with mu held, so f must not call stream methods that lock mu. Setting it reports
// nothing that happened earlier; the caller has to check for data already buffered.
void QuicStream::SetNotify(std::function<void()> f) {
  std::lock_guard<std::mutex> g(core().mu);
  st_->notify = std::move(f);
}

// Needs mu held. With chunks of 5 and 4 bytes, rhead 3 and a 4-byte buf, it copies 2 and 2, drops
// the first chunk and leaves rhead 2 and rbytes 2.
size_t QuicStream::take(std::span<std::byte> buf) {
  StreamState& st = *st_;
  size_t n = 0;
  while (n < buf.size() && !st.rbuf.empty()) {
    auto& front = st.rbuf.front();
    size_t k = std::min(buf.size() - n, front.size() - st.rhead);
    std::memcpy(buf.data() + n, front.data() + st.rhead, k);
    n += k;
    st.rhead += k;
    if (st.rhead == front.size()) {
      st.rbuf.pop_front();
      st.rhead = 0;
    }
  }
  st.rbytes -= n;
  // Returns flow-control credit; without it the peer would stall once its window is used up.
  conn_->consumed(st, n);
  return n;
}

void QuicStream::SetReadDeadline(Deadline d) {
  std::lock_guard<std::mutex> g(core().mu);
  st_->rdl = d;
  // Wakes a blocked Read so that it waits against the new deadline.
  st_->signal();
}

void QuicStream::SetWriteDeadline(Deadline d) {
  std::lock_guard<std::mutex> g(core().mu);
  st_->wdl = d;
  st_->signal();
}

}  // namespace

SessionPtr dial(std::shared_ptr<Endpoint> ep, const ctx::Context& c, const std::string& addr,
                const SockAddr& remote, tlsutil::Config cfg) {
  if (cfg.nextProtos.empty()) cfg.nextProtos = {kALPN};
  std::string name = cfg.serverName;
  if (name.empty()) {
    std::string port;
    splitHostPort(addr, name, port);
  }
  c.check();
  // Fetched before ep is moved away; this reference also keeps the mutex alive after conn is gone.
  std::shared_ptr<EndpointCore> core = ep->core();
  auto conn = std::make_shared<Conn>(std::move(ep), remote, cfg, name);
  errs::Error failed;
  {
    ctx::Registration reg = wakeOnDone(c, conn);
    std::unique_lock<std::mutex> lk(core->mu);
    conn->start(monoNow());
    // The loop may be asleep with a timeout worked out before this connection started; waking it
    // brings the new connection into the next pass.
    core->wake();
    while (!conn->handshakeDone && !conn->dead && !c.done()) conn->cv.wait(lk);
    if (conn->handshakeDone && !conn->dead) return std::make_shared<QuicSession>(conn);
    if (conn->dead) {
      failed = conn->err;
    } else {
      conn->closeLocal();
      failed = c.err();
    }
  }
  // The block above has released mu, as runDeferred() requires.
  core->runDeferred();
  errs::raise(failed);
}

}  // namespace mux::quic
