// Internals shared by the session and stream sources.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "frame.h"
#include "yamux/session.h"

namespace yamux {

class SessionImpl;

// Payload buffers the streams' readers drained, handed back to the
// session's reader for the next frames, so that a steady transfer
// allocates nothing. Bounded in bytes, so that many idle streams hold
// nothing for it.
class BufferPool {
public:
  // Any size: the caller resizes it.
  std::vector<std::byte> get();
  void put(std::vector<std::byte> b);

private:
  std::mutex mu_;
  std::vector<std::vector<std::byte>> free_;
  size_t bytes_ = 0;
};

// Stream errors that match a mux sentinel (reset, closed) while keeping the
// underlying cause in the chain.
errs::Error streamError(const errs::Error& kind, const errs::Error& cause);

class StreamImpl final : public Stream, public std::enable_shared_from_this<StreamImpl> {
public:
  enum class Origin { Local, Remote };
  StreamImpl(std::weak_ptr<SessionImpl> s, std::shared_ptr<BufferPool> pool, uint32_t id, Origin origin,
             uint32_t window, std::string local, std::string remote);

  // stream::Stream
  void Close() override;
  std::string LocalAddr() const override { return local_; }
  size_t Read(std::span<std::byte> buf) override;
  std::string RemoteAddr() const override { return remote_; }
  void SetReadDeadline(stream::Deadline d) override;
  void SetWriteDeadline(stream::Deadline d) override;
  void Write(std::span<const std::byte> buf) override;
  bool canCloseWrite() const override { return true; }
  void CloseWrite() override { Close(); }
  void Abort() override;
  uint32_t id() const override { return id_; }
  bool pollable() const override { return true; }
  std::optional<size_t> TryRead(std::span<std::byte> buf) override;
  size_t TryWrite(std::span<const std::byte> buf) override;
  void SetNotify(std::function<void()> f) override;

  // Called by the session's reader. Each returns true when the stream is
  // finished in both directions and leaves the session's table.
  // Flags: throws a protocol error for a FIN that makes no sense. Waiters
  // are woken by wake(), once the session's table is up to date.
  bool onFlags(uint16_t flags);
  void wake();
  // Takes a data frame's payload: false (and nothing buffered) when it
  // exceeds what the window lets the peer send.
  bool receive(std::vector<std::byte> data);
  // What the peer may still send. Grants are counted before they go out,
  // so a frame larger than this breaks the rules whatever a reader does
  // meanwhile.
  uint32_t receiveWindow() const;
  // A window update; false on overflow.
  bool grantSend(uint32_t delta);

  // The session ended or the stream was aborted locally: wake everything
  // and fail later calls with err (buffered data stays readable).
  void terminate(const errs::Error& err);
  // Whether the stream still waits for the peer's ACK / FIN (timers).
  bool awaitingAck() const;
  bool awaitingPeerClose() const;
  // Flags to put on the first frame we send for a peer-opened stream.
  uint16_t takeAckFlag();
  // The window update to send after reads drained the buffer, 0 if none.
  uint32_t windowUpdateDue();

private:
  std::shared_ptr<SessionImpl> session() const;
  void sendFin();
  // Wakes blocked callers and tells the event-driven user (mu_ held).
  void signal() {
    cv_.notify_all();
    if (notify_) notify_();
  }
  // Takes buffered bytes into buf (mu_ held, buffered_ > 0).
  size_t take(std::span<std::byte> buf);
  // Sends a window update after a read; on a full queue the credit is
  // kept for the next read rather than lost.
  void grantAfterRead(uint32_t delta, bool wait);

  const std::weak_ptr<SessionImpl> sess_;
  const uint32_t id_;
  const uint32_t maxWindow_;
  const std::string local_, remote_;
  const std::shared_ptr<BufferPool> pool_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool acked_;               // the SYN exchange is complete
  bool ackPending_;          // peer-opened: our ACK is not sent yet
  bool localFin_ = false;    // we sent (or are sending) FIN
  bool remoteFin_ = false;   // the peer sent FIN
  errs::Error termErr_;      // reset, aborted, or session gone
  uint32_t recvWindow_ = wire::kInitialWindow;
  uint64_t sendWindow_ = wire::kInitialWindow;
  std::deque<std::vector<std::byte>> recv_;
  size_t recvOff_ = 0;  // consumed bytes of recv_.front()
  size_t buffered_ = 0;
  stream::Deadline readDl_, writeDl_;
  std::function<void()> notify_;

  std::mutex writeMu_;  // keeps one Write's frames (and the FIN after them) in order
};

// What callers hold. The session's table keeps the stream itself, so a
// handle dropped without Close would otherwise keep it open for good;
// dropping the last handle sends FIN, and the close timeout finishes it.
class StreamHandle final : public Stream {
public:
  explicit StreamHandle(std::shared_ptr<StreamImpl> s) : s_(std::move(s)) {}
  ~StreamHandle() override { s_->Close(); }
  void Close() override { s_->Close(); }
  std::string LocalAddr() const override { return s_->LocalAddr(); }
  size_t Read(std::span<std::byte> buf) override { return s_->Read(buf); }
  std::string RemoteAddr() const override { return s_->RemoteAddr(); }
  void SetDeadline(stream::Deadline d) override { s_->SetDeadline(d); }
  void SetReadDeadline(stream::Deadline d) override { s_->SetReadDeadline(d); }
  void SetWriteDeadline(stream::Deadline d) override { s_->SetWriteDeadline(d); }
  void Write(std::span<const std::byte> buf) override { s_->Write(buf); }
  bool canCloseWrite() const override { return true; }
  void CloseWrite() override { s_->Close(); }
  void Abort() override { s_->Abort(); }
  uint32_t id() const override { return s_->id(); }
  bool pollable() const override { return true; }
  std::optional<size_t> TryRead(std::span<std::byte> buf) override { return s_->TryRead(buf); }
  size_t TryWrite(std::span<const std::byte> buf) override { return s_->TryWrite(buf); }
  void SetNotify(std::function<void()> f) override { s_->SetNotify(std::move(f)); }

private:
  std::shared_ptr<StreamImpl> s_;
};

class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
public:
  SessionImpl(std::unique_ptr<Conn> conn, const Config& cfg);
  ~SessionImpl() override;
  void start();

  std::shared_ptr<Stream> open() override { return open(ctx::background()); }
  std::shared_ptr<Stream> open(const ctx::Context& c) override;
  std::shared_ptr<Stream> accept(const ctx::Context& c) override;
  void close() override;
  bool isClosed() const override;
  const ctx::Context& done() const override { return done_; }
  size_t numStreams() const override;
  size_t pendingTimers() const override;
  std::chrono::nanoseconds ping() override;
  std::string localAddr() const override { return local_; }
  std::string remoteAddr() const override { return remote_; }

  const Config& config() const { return cfg_; }
  // Queues one frame for the writer, waiting while the queue is full;
  // throws once the session is gone. A connection that fails later ends
  // the session (and so every stream).
  void sendFrame(wire::Header h, std::span<const std::byte> body = {});
  // The same without waiting: false when the queue is full, and s (if
  // any) is told once there is room again. Without push the frame only
  // joins the queue, for sendQueued to send with the frames after it.
  bool trySendFrame(wire::Header h, std::span<const std::byte> body, const std::shared_ptr<StreamImpl>& s,
                    bool push = true);
  void sendQueued();
  // Drops a finished stream from the table.
  void removeStream(uint32_t id);
  // Arms the close timer of a stream that sent FIN.
  void watchClose(uint32_t id);
  // Tells the peer a stream is abandoned; a failure here is the session's.
  void sendReset(uint32_t id);
  // The error a caller gets when the session is gone.
  errs::Error shutdownError() const;

private:
  void readLoop();
  void timerLoop();
  void writeLoop();
  // Appends a frame to the queue (outMu_ held).
  void queueFrame(wire::Header h, std::span<const std::byte> body);
  void pushOut(std::unique_lock<std::mutex>& lk);
  void takeBatch(std::unique_lock<std::mutex>& lk);
  void fail(const errs::Error& err);
  void protocolError(const errs::Error& err);
  void goAwayCourtesy(uint32_t code);

  // Reader helpers.
  void readFull(std::byte* dst, size_t n);
  void discard(size_t n);
  void handleStream(const wire::Header& h);
  void handlePing(const wire::Header& h);
  void handleGoAway(const wire::Header& h);
  std::shared_ptr<StreamImpl> incoming(uint32_t id);

  const Config cfg_;
  const std::unique_ptr<Conn> conn_;
  const std::string local_, remote_;
  ctx::Context done_;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // accept, open and ping waiters
  std::map<uint32_t, std::shared_ptr<StreamImpl>> streams_;
  std::unordered_set<uint32_t> inflight_;  // our SYNs not yet acknowledged
  std::deque<std::shared_ptr<StreamImpl>> acceptQ_;
  uint64_t nextID_ = 1;
  bool localGoAway_ = false;
  bool remoteGoAway_ = false;
  bool shutdown_ = false;
  errs::Error shutdownErr_;
  uint32_t nextPing_ = 0;
  std::map<uint32_t, bool> pings_;  // outstanding ping id -> answered
  // Keep-alive state, owned by the timer thread apart from the answer.
  std::optional<uint32_t> keepAliveID_;
  ctx::Clock::time_point keepAliveDue_;
  // Deadlines in arrival order (their timeouts are constant).
  std::deque<std::pair<ctx::Clock::time_point, std::weak_ptr<StreamImpl>>> openTimers_, closeTimers_;
  std::condition_variable timerCv_;

  // Frames wait in one queue and go to the connection in batches: one
  // large write in place of one per frame. Whoever queues writes when the
  // connection is free and takes it at once; the writer thread does what
  // has to wait.
  std::mutex outMu_;
  std::condition_variable outCv_;   // the writer waits for frames or a hand-over
  std::condition_variable roomCv_;  // senders wait for room, close for the drain
  std::vector<std::byte> out_;
  std::vector<std::byte> batch_;  // the batch being written, the writer's alone
  bool writing_ = false;          // a batch is on its way to the connection
  bool handOver_ = false;         // the writer thread is to finish batch_
  bool outStop_ = false;
  std::vector<std::weak_ptr<StreamImpl>> roomWaiters_;

  const std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();

  // Reader state, touched only by the reader thread.
  std::vector<std::byte> rbuf_;
  size_t rpos_ = 0, rlen_ = 0;

  std::thread reader_, timer_, writer_;
};

}  // namespace yamux
