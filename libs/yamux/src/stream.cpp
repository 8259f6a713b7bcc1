#include <algorithm>
#include <cstring>

#include "impl.h"

namespace yamux {

namespace {

// One data frame fills one TLS record exactly (16 KiB of plaintext), and
// keeps any one stream from holding the connection for long.
constexpr uint32_t kMaxDataFrame = 16384 - wire::kHeaderSize;

// What the drained payload buffers kept for reuse may hold in all: a few
// windows' worth covers streams whose readers keep up.
constexpr size_t kPoolBytes = 1 << 20;

class StreamFailure : public errs::Payload {
public:
  StreamFailure(errs::Error kind, std::string msg) : kind_(std::move(kind)), msg_(std::move(msg)) {}
  std::string message() const override { return msg_; }
  bool is(const errs::Error& target) const override { return kind_.same(target); }

private:
  errs::Error kind_;
  std::string msg_;
};

errs::Error closedError() {
  return streamError(stream::ErrClosed, errs::New("yamux: stream closed"));
}

}  // namespace

errs::Error streamError(const errs::Error& kind, const errs::Error& cause) {
  return errs::Error::withPayload(std::make_shared<StreamFailure>(kind, cause.message()), cause);
}

StreamImpl::StreamImpl(std::weak_ptr<SessionImpl> s, std::shared_ptr<BufferPool> pool, uint32_t id, Origin origin,
                       uint32_t window, std::string local, std::string remote)
    : sess_(std::move(s)),
      id_(id),
      maxWindow_(window),
      local_(std::move(local)),
      remote_(std::move(remote)),
      pool_(std::move(pool)),
      acked_(origin == Origin::Remote),
      ackPending_(origin == Origin::Remote),
      recvWindow_(window) {}

std::shared_ptr<SessionImpl> StreamImpl::session() const { return sess_.lock(); }

// ---- reader side (session thread) ----

bool StreamImpl::onFlags(uint16_t flags) {
  std::lock_guard<std::mutex> g(mu_);
  bool finished = false;
  if (flags & wire::ACK) acked_ = true;
  if (flags & wire::FIN) {
    if (remoteFin_) errs::raise(errs::Error::wrap(fmt::format("yamux: second FIN on stream {}", id_), ErrProtocol));
    remoteFin_ = true;
    finished = localFin_;
  }
  if (flags & wire::RST) {
    if (!termErr_) termErr_ = streamError(stream::ErrReset, errs::New("yamux: stream reset by peer"));
    finished = true;
  }
  return finished;
}

void StreamImpl::wake() {
  std::lock_guard<std::mutex> g(mu_);
  signal();
}

// The window shrinks and the buffer grows in one step: a reader that ran
// between the two would find the frame in neither and grant its size to
// the peer a second time.
uint32_t StreamImpl::receiveWindow() const {
  std::lock_guard<std::mutex> g(mu_);
  return recvWindow_;
}

bool StreamImpl::receive(std::vector<std::byte> data) {
  std::lock_guard<std::mutex> g(mu_);
  if (data.size() > recvWindow_) return false;
  recvWindow_ -= static_cast<uint32_t>(data.size());
  buffered_ += data.size();
  recv_.push_back(std::move(data));
  signal();
  return true;
}

std::vector<std::byte> BufferPool::get() {
  std::lock_guard<std::mutex> g(mu_);
  if (free_.empty()) return {};
  auto b = std::move(free_.back());
  free_.pop_back();
  bytes_ -= b.capacity();
  return b;
}

void BufferPool::put(std::vector<std::byte> b) {
  std::lock_guard<std::mutex> g(mu_);
  if (bytes_ + b.capacity() > kPoolBytes) return;
  bytes_ += b.capacity();
  free_.push_back(std::move(b));
}

bool StreamImpl::grantSend(uint32_t delta) {
  std::lock_guard<std::mutex> g(mu_);
  sendWindow_ += delta;
  if (sendWindow_ > UINT32_MAX) return false;
  if (delta > 0) signal();
  return true;
}

void StreamImpl::terminate(const errs::Error& err) {
  std::lock_guard<std::mutex> g(mu_);
  if (!termErr_) termErr_ = err;
  signal();
}

bool StreamImpl::awaitingAck() const {
  std::lock_guard<std::mutex> g(mu_);
  return !acked_ && !termErr_;
}

bool StreamImpl::awaitingPeerClose() const {
  std::lock_guard<std::mutex> g(mu_);
  return localFin_ && !remoteFin_ && !termErr_;
}

uint16_t StreamImpl::takeAckFlag() {
  std::lock_guard<std::mutex> g(mu_);
  if (!ackPending_) return 0;
  ackPending_ = false;
  return wire::ACK;
}

uint32_t StreamImpl::windowUpdateDue() {
  // The peer may send maxWindow_ bytes beyond what the reader holds; top the
  // window up only once half of it is used, as the peer does.
  // Signed: a negative result must never wrap into a huge grant.
  int64_t delta = int64_t{maxWindow_} - static_cast<int64_t>(buffered_) - int64_t{recvWindow_};
  if (delta < int64_t{maxWindow_ / 2}) return 0;
  recvWindow_ += static_cast<uint32_t>(delta);
  return static_cast<uint32_t>(delta);
}

// ---- user side ----

size_t StreamImpl::take(std::span<std::byte> buf) {
  size_t n = 0;
  while (n < buf.size() && !recv_.empty()) {
    auto& front = recv_.front();
    size_t k = std::min(buf.size() - n, front.size() - recvOff_);
    std::memcpy(buf.data() + n, front.data() + recvOff_, k);
    n += k;
    recvOff_ += k;
    if (recvOff_ == front.size()) {
      // Kept at its size: refilling a buffer as large as the payload
      // costs no zeroing.
      pool_->put(std::move(front));
      recv_.pop_front();
      recvOff_ = 0;
    }
  }
  buffered_ -= n;
  return n;
}

void StreamImpl::grantAfterRead(uint32_t delta, bool wait) {
  auto s = session();
  if (!s) return;
  wire::Header h{wire::kVersion, wire::WindowUpdate, 0, id_, delta};
  try {
    if (wait) {
      s->sendFrame(h);
      return;
    }
    if (s->trySendFrame(h, {}, nullptr)) return;
  } catch (const errs::Failure&) {
    // The data is the caller's anyway; the broken session shows on the
    // next call.
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  recvWindow_ -= delta;
}

size_t StreamImpl::Read(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    if (readDl_ && ctx::Clock::now() >= *readDl_) errs::raise(stream::ErrTimeout);
    if (buffered_ > 0) break;
    if (remoteFin_) return 0;
    if (termErr_) errs::raise(termErr_);
    if (readDl_) cv_.wait_until(lk, *readDl_);
    else cv_.wait(lk);
  }
  size_t n = take(buf);
  uint32_t delta = (remoteFin_ || termErr_) ? 0 : windowUpdateDue();
  lk.unlock();
  if (delta > 0) grantAfterRead(delta, true);
  return n;
}

std::optional<size_t> StreamImpl::TryRead(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  std::unique_lock<std::mutex> lk(mu_);
  if (readDl_ && ctx::Clock::now() >= *readDl_) errs::raise(stream::ErrTimeout);
  if (buffered_ == 0) {
    if (remoteFin_) return 0;
    if (termErr_) errs::raise(termErr_);
    return std::nullopt;
  }
  size_t n = take(buf);
  uint32_t delta = (remoteFin_ || termErr_) ? 0 : windowUpdateDue();
  lk.unlock();
  if (delta > 0) grantAfterRead(delta, false);
  return n;
}

size_t StreamImpl::TryWrite(std::span<const std::byte> buf) {
  std::lock_guard<std::mutex> wg(writeMu_);
  auto s = session();
  // The frames of one call leave together, whatever happens after them.
  struct Send {
    SessionImpl* s = nullptr;
    ~Send() {
      if (s) s->sendQueued();
    }
  } send;
  size_t off = 0;
  while (off < buf.size()) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (termErr_) errs::raise(termErr_);
      if (localFin_) errs::raise(closedError());
      n = static_cast<uint32_t>(std::min<uint64_t>({sendWindow_, buf.size() - off, kMaxDataFrame}));
    }
    if (n == 0) break;  // the window update will tell
    if (!s) errs::raise(closedError());
    bool queued;
    try {
      queued = s->trySendFrame({wire::kVersion, wire::Data, 0, id_, n}, buf.subspan(off, n), shared_from_this(), false);
      send.s = s.get();
    } catch (const errs::Failure& f) {
      std::lock_guard<std::mutex> g(mu_);
      errs::raise(termErr_ ? termErr_ : streamError(stream::ErrReset, f.error()));
    }
    if (!queued) break;  // told when the queue drains
    {
      std::lock_guard<std::mutex> g(mu_);
      sendWindow_ -= n;
    }
    off += n;
  }
  return off;
}

void StreamImpl::SetNotify(std::function<void()> f) {
  std::lock_guard<std::mutex> g(mu_);
  notify_ = std::move(f);
}

void StreamImpl::Write(std::span<const std::byte> buf) {
  std::lock_guard<std::mutex> wg(writeMu_);
  size_t off = 0;
  while (off < buf.size()) {
    uint32_t n;
    {
      std::unique_lock<std::mutex> lk(mu_);
      for (;;) {
        if (termErr_) errs::raise(termErr_);
        if (localFin_) errs::raise(closedError());
        if (writeDl_ && ctx::Clock::now() >= *writeDl_) errs::raise(stream::ErrTimeout);
        if (sendWindow_ > 0) break;
        if (writeDl_) cv_.wait_until(lk, *writeDl_);
        else cv_.wait(lk);
      }
      n = static_cast<uint32_t>(std::min<uint64_t>({sendWindow_, buf.size() - off, kMaxDataFrame}));
      sendWindow_ -= n;
    }
    auto s = session();
    if (!s) errs::raise(closedError());
    try {
      s->sendFrame({wire::kVersion, wire::Data, 0, id_, n}, buf.subspan(off, n));
    } catch (const errs::Failure& f) {
      std::lock_guard<std::mutex> g(mu_);
      errs::raise(termErr_ ? termErr_ : streamError(stream::ErrReset, f.error()));
    }
    off += n;
  }
}

void StreamImpl::Close() {
  bool finished;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (localFin_ || termErr_) return;
    localFin_ = true;
    finished = remoteFin_;
    signal();
  }
  // A Write in progress ends at its next frame; the FIN follows its data.
  std::lock_guard<std::mutex> wg(writeMu_);
  auto s = session();
  if (!s) return;
  try {
    s->sendFrame({wire::kVersion, wire::WindowUpdate, wire::FIN, id_, 0});
  } catch (const errs::Failure&) {
    return;
  }
  if (finished) s->removeStream(id_);
  else s->watchClose(id_);
}

void StreamImpl::Abort() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (termErr_) return;
    termErr_ = closedError();
    localFin_ = true;
    signal();
  }
  auto s = session();
  if (!s) return;
  s->sendReset(id_);
  s->removeStream(id_);
}

void StreamImpl::SetReadDeadline(stream::Deadline d) {
  std::lock_guard<std::mutex> g(mu_);
  readDl_ = d;
  signal();
}

void StreamImpl::SetWriteDeadline(stream::Deadline d) {
  std::lock_guard<std::mutex> g(mu_);
  writeDl_ = d;
  signal();
}

}  // namespace yamux
