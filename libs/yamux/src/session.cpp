#include <algorithm>
#include <cstring>

#include "impl.h"

namespace yamux {

const errs::Error ErrSessionShutdown = errs::Error::sentinel("yamux: session shutdown");
const errs::Error ErrRemoteGoAway = errs::Error::sentinel("yamux: remote end is not accepting connections");
const errs::Error ErrKeepAliveTimeout = errs::Error::sentinel("yamux: keepalive timeout");
const errs::Error ErrStreamsExhausted = errs::Error::sentinel("yamux: streams exhausted");
const errs::Error ErrProtocol = errs::Error::sentinel("yamux: protocol error");

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kDirectRead = 4096;
// Senders wait beyond this many queued bytes; also about the largest
// single write the connection gets.
constexpr size_t kOutLimit = 128 * 1024;

// Frames without a body (window updates, pings, FIN, RST) never wait for
// room: they are tiny, and a window update held back could leave a peer
// waiting for credit while nothing else would ever send it.
bool mayQueue(size_t queued, std::span<const std::byte> body) { return body.empty() || queued < kOutLimit; }

// Raised by the reader at a clean end of the connection.
const errs::Error kPeerClosed = errs::Error::sentinel("yamux: connection closed by peer");

errs::Error protoErr(std::string msg) { return errs::Error::wrap("yamux: " + msg, ErrProtocol); }

void validate(const Config& c) {
  if (c.acceptBacklog <= 0) errs::raise("yamux: accept backlog must be positive");
  if (c.enableKeepAlive && c.keepAliveInterval <= 0ms) errs::raise("yamux: keep-alive interval must be positive");
  if (c.connectionWriteTimeout <= 0ms) errs::raise("yamux: connection write timeout must be positive");
  if (c.maxStreamWindow < wire::kInitialWindow) errs::raisef("yamux: stream window must be at least {}", wire::kInitialWindow);
  if (c.streamOpenTimeout <= 0ms || c.streamCloseTimeout <= 0ms) errs::raise("yamux: stream timeouts must be positive");
}

}  // namespace

std::shared_ptr<Session> client(std::unique_ptr<Conn> conn, const Config& cfg) {
  validate(cfg);
  if (!conn) errs::raise("yamux: no connection");
  auto s = std::make_shared<SessionImpl>(std::move(conn), cfg);
  s->start();
  return s;
}

SessionImpl::SessionImpl(std::unique_ptr<Conn> conn, const Config& cfg)
    : cfg_(cfg),
      conn_(std::move(conn)),
      local_(conn_->localAddr()),
      remote_(conn_->remoteAddr()),
      done_(ctx::withCancel(ctx::background())),
      rbuf_(kReadBuffer) {}

void SessionImpl::start() {
  writer_ = std::thread([this] { writeLoop(); });
  try {
    reader_ = std::thread([this] { readLoop(); });
    timer_ = std::thread([this] { timerLoop(); });
  } catch (...) {
    fail(ErrSessionShutdown);
    for (auto* t : {&reader_, &writer_}) {
      if (t->joinable()) t->join();
    }
    throw;
  }
}

SessionImpl::~SessionImpl() {
  close();
  // The threads never own the session, so this runs on a user thread; the
  // checks only guard against that changing.
  for (auto* t : {&reader_, &timer_, &writer_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) t->detach();
    else t->join();
  }
}

// ---- failure and shutdown ----

void SessionImpl::fail(const errs::Error& err) {
  std::map<uint32_t, std::shared_ptr<StreamImpl>> streams;
  std::deque<std::shared_ptr<StreamImpl>> pending;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (shutdown_) return;
    shutdown_ = true;
    shutdownErr_ = err;
    streams.swap(streams_);
    pending.swap(acceptQ_);
    inflight_.clear();
    openTimers_.clear();
    closeTimers_.clear();
  }
  conn_->close();
  cv_.notify_all();
  timerCv_.notify_all();
  std::vector<std::weak_ptr<StreamImpl>> waiters;
  {
    std::lock_guard<std::mutex> g(outMu_);
    outStop_ = true;
    out_.clear();
    waiters.swap(roomWaiters_);
  }
  outCv_.notify_all();
  roomCv_.notify_all();
  errs::Error se = errs::is(err, ErrSessionShutdown) ? streamError(stream::ErrClosed, err) : streamError(stream::ErrReset, err);
  for (auto& [id, s] : streams) s->terminate(se);
  done_.cancel(err);
}

void SessionImpl::goAwayCourtesy(uint32_t code) {
  // A GoAway before hanging up is a courtesy: skip it when the queue is
  // full, never wait long for it to go out, and let a failure here not
  // replace the real reason.
  auto limit = ctx::Clock::now() + std::min<ctx::Clock::duration>(cfg_.connectionWriteTimeout, 1s);
  std::unique_lock<std::mutex> lk(outMu_);
  if (outStop_ || out_.size() >= kOutLimit) return;
  queueFrame({wire::kVersion, wire::GoAway, 0, 0, code}, {});
  pushOut(lk);
  roomCv_.wait_until(lk, limit, [&] { return outStop_ || (out_.empty() && !writing_); });
}

void SessionImpl::protocolError(const errs::Error& err) {
  if (isClosed()) return;
  goAwayCourtesy(wire::GoAwayProtocolError);
  fail(err);
}

void SessionImpl::close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (shutdown_) return;
    localGoAway_ = true;
  }
  goAwayCourtesy(wire::GoAwayNormal);
  fail(ErrSessionShutdown);
}

bool SessionImpl::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return shutdown_;
}

errs::Error SessionImpl::shutdownError() const {
  std::lock_guard<std::mutex> g(mu_);
  return shutdownErr_ ? shutdownErr_ : ErrSessionShutdown;
}

size_t SessionImpl::numStreams() const {
  std::lock_guard<std::mutex> g(mu_);
  return streams_.size();
}

size_t SessionImpl::pendingTimers() const {
  std::lock_guard<std::mutex> g(mu_);
  return openTimers_.size() + closeTimers_.size();
}

// ---- writing ----

void SessionImpl::queueFrame(wire::Header h, std::span<const std::byte> body) {
  h.version = wire::kVersion;
  std::byte hdr[wire::kHeaderSize];
  wire::encode(h, hdr);
  // Appended, not resized and then filled: no zeroing of what is copied over.
  out_.insert(out_.end(), hdr, hdr + sizeof hdr);
  out_.insert(out_.end(), body.begin(), body.end());
}

void SessionImpl::sendFrame(wire::Header h, std::span<const std::byte> body) {
  {
    std::unique_lock<std::mutex> lk(outMu_);
    roomCv_.wait(lk, [&] { return outStop_ || mayQueue(out_.size(), body); });
    if (!outStop_) {
      queueFrame(h, body);
      pushOut(lk);
      return;
    }
  }
  errs::raise(shutdownError());
}

bool SessionImpl::trySendFrame(wire::Header h, std::span<const std::byte> body, const std::shared_ptr<StreamImpl>& s,
                               bool push) {
  {
    std::unique_lock<std::mutex> lk(outMu_);
    if (!outStop_) {
      if (!mayQueue(out_.size(), body)) {
        if (s) roomWaiters_.push_back(s);
        return false;
      }
      queueFrame(h, body);
      if (push) pushOut(lk);
      return true;
    }
  }
  errs::raise(shutdownError());
}

void SessionImpl::sendQueued() {
  std::unique_lock<std::mutex> lk(outMu_);
  pushOut(lk);
}

// Takes the queue as the next batch and tells the streams waiting for
// room (outMu_ held on entry and exit, released while they are told).
void SessionImpl::takeBatch(std::unique_lock<std::mutex>& lk) {
  writing_ = true;
  batch_.swap(out_);
  std::vector<std::weak_ptr<StreamImpl>> waiters;
  waiters.swap(roomWaiters_);
  roomCv_.notify_all();
  if (waiters.empty()) return;
  lk.unlock();
  for (auto& w : waiters) {
    if (auto s = w.lock()) s->wake();
  }
  lk.lock();
}

// The thread that queued a frame writes the batch itself when nobody else
// is writing and the connection takes it without waiting: no hand-over to
// the writer thread and no wake-up per batch. What would have to wait goes
// to the writer thread. A few rounds at most, so that a caller does not
// end up writing for everyone for long.
void SessionImpl::pushOut(std::unique_lock<std::mutex>& lk) {
  for (int round = 0; round < 4; round++) {
    if (writing_ || outStop_ || out_.empty()) return;
    takeBatch(lk);
    lk.unlock();
    Conn::Taken taken = Conn::Taken::No;
    errs::Error broken;
    try {
      taken = conn_->tryWrite(batch_);
    } catch (const errs::Failure& f) {
      broken = f.error();
    }
    if (broken) {
      // A frame may be half written: the connection cannot carry more.
      fail(errs::Wrap("yamux: connection broken", broken));
      lk.lock();
      batch_.clear();
      writing_ = false;
      roomCv_.notify_all();
      return;
    }
    lk.lock();
    if (taken != Conn::Taken::Sent) {
      if (taken == Conn::Taken::Held) batch_.clear();
      handOver_ = true;
      outCv_.notify_one();
      return;
    }
    batch_.clear();
    writing_ = false;
    roomCv_.notify_all();
  }
  if (!out_.empty()) outCv_.notify_one();
}

void SessionImpl::writeLoop() {
  std::unique_lock<std::mutex> lk(outMu_);
  for (;;) {
    outCv_.wait(lk, [&] { return outStop_ || handOver_ || (!writing_ && !out_.empty()); });
    if (outStop_) break;
    // A hand-over finishes the batch its caller began.
    if (handOver_) handOver_ = false;
    else takeBatch(lk);
    lk.unlock();
    errs::Error broken;
    try {
      auto deadline = ctx::Clock::now() + cfg_.connectionWriteTimeout;
      if (batch_.empty()) conn_->flush(deadline);
      else conn_->write(batch_, deadline);
    } catch (const errs::Failure& f) {
      broken = f.error();
    }
    if (broken) {
      // A frame may be half written: the connection cannot carry more.
      fail(errs::Wrap("yamux: connection broken", broken));
    }
    lk.lock();
    batch_.clear();
    writing_ = false;
    roomCv_.notify_all();
    if (broken) break;
  }
  writing_ = false;
  roomCv_.notify_all();
}

void SessionImpl::sendReset(uint32_t id) {
  try {
    sendFrame({wire::kVersion, wire::WindowUpdate, wire::RST, id, 0});
  } catch (const errs::Failure&) {
  }
}

// ---- streams ----

std::shared_ptr<Stream> SessionImpl::open(const ctx::Context& c) {
  std::shared_ptr<StreamImpl> s;
  uint32_t id;
  {
    auto reg = c.onDone([this] {
      std::lock_guard<std::mutex> g(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] {
      return shutdown_ || remoteGoAway_ || c.done() || inflight_.size() < static_cast<size_t>(cfg_.acceptBacklog);
    });
    if (shutdown_) errs::raise(shutdownErr_);
    if (!remoteGoAway_ && inflight_.size() >= static_cast<size_t>(cfg_.acceptBacklog)) {
      lk.unlock();
      c.check();
    }
    if (remoteGoAway_) errs::raise(ErrRemoteGoAway);
    if (nextID_ > UINT32_MAX) errs::raise(ErrStreamsExhausted);
    id = static_cast<uint32_t>(nextID_);
    nextID_ += 2;
    s = std::make_shared<StreamImpl>(weak_from_this(), pool_, id, StreamImpl::Origin::Local, cfg_.maxStreamWindow, local_, remote_);
    streams_[id] = s;
    inflight_.insert(id);
    bool wasIdle = openTimers_.empty();
    openTimers_.emplace_back(ctx::Clock::now() + cfg_.streamOpenTimeout, s);
    if (wasIdle) timerCv_.notify_one();
  }
  try {
    sendFrame({wire::kVersion, wire::WindowUpdate, wire::SYN, id, cfg_.maxStreamWindow - wire::kInitialWindow});
  } catch (const errs::Failure&) {
    removeStream(id);
    throw;
  }
  return std::make_shared<StreamHandle>(std::move(s));
}

std::shared_ptr<Stream> SessionImpl::accept(const ctx::Context& c) {
  std::shared_ptr<StreamImpl> s;
  {
    auto reg = c.onDone([this] {
      std::lock_guard<std::mutex> g(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return shutdown_ || !acceptQ_.empty() || c.done(); });
    if (!acceptQ_.empty()) {
      s = std::move(acceptQ_.front());
      acceptQ_.pop_front();
    } else if (shutdown_) {
      errs::raise(shutdownErr_);
    }
  }
  if (!s) c.check();
  // The ACK goes out now, with the window the peer does not know about yet.
  uint16_t flags = s->takeAckFlag();
  if (flags) sendFrame({wire::kVersion, wire::WindowUpdate, flags, s->id(), cfg_.maxStreamWindow - wire::kInitialWindow});
  return std::make_shared<StreamHandle>(std::move(s));
}

void SessionImpl::removeStream(uint32_t id) {
  std::lock_guard<std::mutex> g(mu_);
  streams_.erase(id);
  if (inflight_.erase(id)) cv_.notify_all();
}

void SessionImpl::watchClose(uint32_t id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = streams_.find(id);
  if (shutdown_ || it == streams_.end()) return;
  bool wasIdle = closeTimers_.empty();
  closeTimers_.emplace_back(ctx::Clock::now() + cfg_.streamCloseTimeout, it->second);
  if (wasIdle) timerCv_.notify_one();
}

std::shared_ptr<StreamImpl> SessionImpl::incoming(uint32_t id) {
  if (id == 0 || id % 2 == 1) {
    protocolError(protoErr(fmt::format("peer opened stream {} with an id that is not its own", id)));
    return nullptr;
  }
  bool refuse = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (streams_.count(id)) {
      // handled below, outside the lock
    } else if (localGoAway_ || acceptQ_.size() >= static_cast<size_t>(cfg_.acceptBacklog)) {
      refuse = true;
    } else {
      auto s = std::make_shared<StreamImpl>(weak_from_this(), pool_, id, StreamImpl::Origin::Remote, cfg_.maxStreamWindow, local_, remote_);
      streams_[id] = s;
      acceptQ_.push_back(s);
      cv_.notify_all();
      return s;
    }
  }
  if (refuse) {
    sendReset(id);
    return nullptr;
  }
  protocolError(protoErr(fmt::format("duplicate stream {}", id)));
  return nullptr;
}

// ---- reading ----

void SessionImpl::readFull(std::byte* dst, size_t n) {
  while (n > 0) {
    if (rpos_ == rlen_) {
      // Payloads skip the buffer: the connection fills them directly, and
      // the buffer only gathers the small reads (headers, short frames).
      if (n >= kDirectRead) {
        size_t got = conn_->read({dst, n});
        if (got == 0) errs::raise(kPeerClosed);
        dst += got;
        n -= got;
        continue;
      }
      rpos_ = 0;
      rlen_ = conn_->read(rbuf_);
      if (rlen_ == 0) errs::raise(kPeerClosed);
    }
    size_t k = std::min(n, rlen_ - rpos_);
    std::memcpy(dst, rbuf_.data() + rpos_, k);
    rpos_ += k;
    dst += k;
    n -= k;
  }
}

void SessionImpl::discard(size_t n) {
  std::byte sink[4096];
  while (n > 0) {
    size_t k = std::min(n, sizeof sink);
    readFull(sink, k);
    n -= k;
  }
}

void SessionImpl::readLoop() {
  std::byte raw[wire::kHeaderSize];
  try {
    for (;;) {
      readFull(raw, sizeof raw);
      wire::Header h = wire::decode(raw);
      if (h.version != wire::kVersion) {
        protocolError(protoErr(fmt::format("invalid protocol version {}", h.version)));
        return;
      }
      switch (h.type) {
        case wire::Data:
        case wire::WindowUpdate:
          handleStream(h);
          break;
        case wire::Ping:
          handlePing(h);
          break;
        case wire::GoAway:
          handleGoAway(h);
          break;
        default:
          protocolError(protoErr(fmt::format("invalid message type {}", h.type)));
          return;
      }
      if (isClosed()) return;
    }
  } catch (const errs::Failure& f) {
    // After a local close the read fails as a matter of course; fail()
    // keeps the first reason.
    if (errs::is(f.error(), kPeerClosed)) fail(f.error());
    else fail(errs::Wrap("yamux: connection broken", f.error()));
  }
}

void SessionImpl::handleStream(const wire::Header& h) {
  std::shared_ptr<StreamImpl> s;
  if (h.flags & wire::SYN) {
    s = incoming(h.streamID);
    if (isClosed()) return;
  } else {
    std::lock_guard<std::mutex> g(mu_);
    auto it = streams_.find(h.streamID);
    if (it != streams_.end()) s = it->second;
  }
  if (!s) {
    // A stream we reset or never knew: its data is dropped.
    if (h.type == wire::Data) discard(h.length);
    return;
  }

  if (h.flags & wire::ACK) {
    std::lock_guard<std::mutex> g(mu_);
    if (inflight_.erase(h.streamID)) cv_.notify_all();
  }

  if (h.type == wire::WindowUpdate) {
    if (!s->grantSend(h.length)) {
      protocolError(protoErr(fmt::format("send window overflow on stream {}", h.streamID)));
      return;
    }
  } else if (h.length > 0) {
    // Checked before the payload is taken in, so a peer cannot make us
    // hold more than the window, and again as it is buffered.
    std::vector<std::byte> data;
    if (h.length <= s->receiveWindow()) {
      data = pool_->get();
      data.resize(h.length);
      readFull(data.data(), data.size());
    }
    if (data.empty() || !s->receive(std::move(data))) {
      protocolError(protoErr(fmt::format("receive window exceeded on stream {}", h.streamID)));
      return;
    }
  }

  // A FIN counts after the data of its own frame, or a reader could see the
  // end before the last bytes.
  bool finished = false;
  try {
    finished = s->onFlags(h.flags);
  } catch (const errs::Failure& f) {
    protocolError(f.error());
    return;
  }
  if (finished) removeStream(h.streamID);
  if (h.flags & (wire::FIN | wire::RST)) s->wake();
}

void SessionImpl::handlePing(const wire::Header& h) {
  if (h.flags & wire::SYN) {
    try {
      sendFrame({wire::kVersion, wire::Ping, wire::ACK, 0, h.length});
    } catch (const errs::Failure&) {
    }
    return;
  }
  if (!(h.flags & wire::ACK)) return;
  std::lock_guard<std::mutex> g(mu_);
  if (keepAliveID_ && *keepAliveID_ == h.length) {
    keepAliveID_.reset();
    return;
  }
  auto it = pings_.find(h.length);
  if (it != pings_.end()) {
    it->second = true;
    cv_.notify_all();
  }
}

void SessionImpl::handleGoAway(const wire::Header& h) {
  switch (h.length) {
    case wire::GoAwayNormal: {
      std::lock_guard<std::mutex> g(mu_);
      remoteGoAway_ = true;
      cv_.notify_all();
      return;
    }
    case wire::GoAwayProtocolError:
      fail(errs::New("yamux: peer reported a protocol error"));
      return;
    case wire::GoAwayInternalError:
      fail(errs::New("yamux: peer reported an internal error"));
      return;
    default:
      fail(errs::Newf("yamux: unexpected go away code {}", h.length));
  }
}

// ---- pings and timers ----

std::chrono::nanoseconds SessionImpl::ping() {
  uint32_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (shutdown_) errs::raise(shutdownErr_);
    id = nextPing_++;
    pings_[id] = false;
  }
  auto start = ctx::Clock::now();
  try {
    sendFrame({wire::kVersion, wire::Ping, wire::SYN, 0, id});
  } catch (const errs::Failure&) {
    std::lock_guard<std::mutex> g(mu_);
    pings_.erase(id);
    throw;
  }
  std::unique_lock<std::mutex> lk(mu_);
  bool answered = cv_.wait_until(lk, start + cfg_.connectionWriteTimeout, [&] { return shutdown_ || pings_[id]; });
  pings_.erase(id);
  if (shutdown_) errs::raise(shutdownErr_);
  if (!answered) errs::raise("yamux: ping timed out");
  return ctx::Clock::now() - start;
}

void SessionImpl::timerLoop() {
  using Clock = ctx::Clock;
  auto nextKeepAlive = Clock::now() + cfg_.keepAliveInterval;
  std::unique_lock<std::mutex> lk(mu_);
  while (!shutdown_) {
    auto now = Clock::now();
    std::vector<std::shared_ptr<StreamImpl>> expiredOpen, expiredClose;
    while (!openTimers_.empty() && openTimers_.front().first <= now) {
      if (auto s = openTimers_.front().second.lock()) expiredOpen.push_back(std::move(s));
      openTimers_.pop_front();
    }
    while (!closeTimers_.empty() && closeTimers_.front().first <= now) {
      if (auto s = closeTimers_.front().second.lock()) expiredClose.push_back(std::move(s));
      closeTimers_.pop_front();
    }
    bool keepAliveLost = cfg_.enableKeepAlive && keepAliveID_ && keepAliveDue_ <= now;
    std::optional<uint32_t> sendPing;
    if (cfg_.enableKeepAlive && !keepAliveID_ && nextKeepAlive <= now) {
      keepAliveID_ = nextPing_++;
      keepAliveDue_ = now + cfg_.connectionWriteTimeout;
      nextKeepAlive = now + cfg_.keepAliveInterval;
      sendPing = keepAliveID_;
    }

    lk.unlock();
    if (keepAliveLost) {
      fail(ErrKeepAliveTimeout);
      lk.lock();
      break;
    }
    for (auto& s : expiredOpen) {
      if (!s->awaitingAck()) continue;
      s->terminate(streamError(stream::ErrReset, errs::New("yamux: stream open timed out: the peer never acknowledged it")));
      removeStream(s->id());
      sendReset(s->id());
    }
    for (auto& s : expiredClose) {
      if (!s->awaitingPeerClose()) continue;
      s->terminate(streamError(stream::ErrReset, errs::New("yamux: stream close timed out: the peer never finished its side")));
      removeStream(s->id());
      sendReset(s->id());
    }
    if (sendPing) {
      try {
        sendFrame({wire::kVersion, wire::Ping, wire::SYN, 0, *sendPing});
      } catch (const errs::Failure&) {
      }
    }
    lk.lock();
    if (shutdown_) break;

    auto wake = Clock::time_point::max();
    if (cfg_.enableKeepAlive) wake = keepAliveID_ ? keepAliveDue_ : nextKeepAlive;
    if (!openTimers_.empty()) wake = std::min(wake, openTimers_.front().first);
    if (!closeTimers_.empty()) wake = std::min(wake, closeTimers_.front().first);
    if (wake == Clock::time_point::max()) {
      timerCv_.wait(lk, [&] { return shutdown_ || !openTimers_.empty() || !closeTimers_.empty(); });
    } else {
      timerCv_.wait_until(lk, wake);
    }
  }
}

}  // namespace yamux
