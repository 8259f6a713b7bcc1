/*
 * Joins two stream ends through a pair of Channels, one for each direction, so that one end's out_
 * is the other's in_. Blocking calls wait on the channel's condition variable, while TryRead and
 * TryWrite return at once and rely on the SetNotify callback to say when to try again. Every
 * change of state is made under the channel's mutex and followed by signal(), which wakes the
 * waiters to check their conditions afresh. No method holds both channels' mutexes at once.
 */
#include "pipe.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace nettest {

// One direction: bytes from a writer to a reader.
struct Channel {
  // Guards the fields below, apart from capacity, which keeps its constructed value.
  std::mutex mu;
  // Shared by readers short of bytes, writers short of room and waitEOF, hence notify_all in
  // signal().
  std::condition_variable cv;
  std::deque<std::byte> data;
  size_t capacity;
  bool eof = false;           // the writer closed its side
  bool readerGone = false;    // the reader closed: writes fail
  stream::Deadline readDeadline;
  // The event-driven users of either end of this direction.
  std::function<void()> readerNotify, writerNotify;
  explicit Channel(size_t cap) : capacity(cap) {}
  // Wakes waiters and tells both ends (mu held).
  void signal() {
    // The callbacks run with mu held, so they must not call back into this channel: the mutex is
    // not recursive.
    cv.notify_all();
    if (readerNotify) readerNotify();
    if (writerNotify) writerNotify();
  }
};

PipeEnd::PipeEnd(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out, bool halfClose, std::string name)
    : in_(std::move(in)), out_(std::move(out)), halfClose_(halfClose), name_(std::move(name)) {}

// Destroying an end marks neither channel as closed; a peer blocked in Read wakes only if Close or
// CloseWrite ran.
PipeEnd::~PipeEnd() = default;

size_t PipeEnd::Read(std::span<std::byte> buf) {
  std::unique_lock lk(in_->mu);
  for (;;) {
    if (in_->readerGone) errs::raise(errs::Error::wrap("pipe: read on closed end", stream::ErrClosed));
    // Data is looked at before eof and the deadline, so bytes written before a close are still
    // delivered, even after the deadline has passed.
    if (!in_->data.empty()) break;
    if (in_->eof) return 0;
    if (in_->readDeadline) {
      if (in_->cv.wait_until(lk, *in_->readDeadline) == std::cv_status::timeout &&
          ctx::Clock::now() >= *in_->readDeadline && in_->data.empty() && !in_->eof && !in_->readerGone) {
        errs::raise(errs::Error::wrap("pipe: i/o timeout", stream::ErrTimeout));
      }
    } else {
      in_->cv.wait(lk);
    }
  }
  size_t n = std::min(buf.size(), in_->data.size());
  std::copy_n(in_->data.begin(), n, buf.begin());
  in_->data.erase(in_->data.begin(), in_->data.begin() + static_cast<ptrdiff_t>(n));
  // Taking bytes makes room, which a blocked Write may be waiting for.
  in_->signal();
  return n;
}

void PipeEnd::Write(std::span<const std::byte> buf) {
  std::unique_lock lk(out_->mu);
  // Large writes go through in pieces: with capacity 16, a 64-byte write stores 16 bytes and waits
  // for the reader before storing more. If the channel closes midway, the bytes already stored are
  // not taken back.
  size_t done = 0;
  while (done < buf.size()) {
    if (out_->readerGone) errs::raise(errs::Error::wrap("pipe: peer closed", stream::ErrReset));
    if (out_->eof) errs::raise(errs::Error::wrap("pipe: write after close", stream::ErrClosed));
    if (out_->data.size() >= out_->capacity) {
      out_->cv.wait(lk);
      continue;
    }
    size_t n = std::min(buf.size() - done, out_->capacity - out_->data.size());
    out_->data.insert(out_->data.end(), buf.begin() + static_cast<ptrdiff_t>(done),
                      buf.begin() + static_cast<ptrdiff_t>(done + n));
    done += n;
    out_->signal();
  }
}

void PipeEnd::SetReadDeadline(stream::Deadline d) {
  std::lock_guard lk(in_->mu);
  in_->readDeadline = d;
  // Wakes a waiting Read so that it goes by the new deadline.
  in_->signal();
}

void PipeEnd::CloseWrite() {
  // Counted before eof can be seen, so a test that has read to the end finds the count already
  // raised.
  ++closeWrites;
  std::lock_guard lk(out_->mu);
  out_->eof = true;
  out_->signal();
}

void PipeEnd::Close() {
  ++closes;
  {
    // This lock is released before the other is taken; holding both could deadlock when the two
    // ends close at once, since each would take them in the opposite order.
    std::lock_guard lk(out_->mu);
    out_->eof = true;
    out_->signal();
  }
  if (!closeEndsReads) return;
  std::lock_guard lk(in_->mu);
  in_->readerGone = true;
  // Unread bytes are dropped; from here on the peer's writes fail with ErrReset.
  in_->data.clear();
  in_->signal();
}

std::optional<size_t> PipeEnd::TryRead(std::span<std::byte> buf) {
  std::lock_guard lk(in_->mu);
  if (in_->readerGone) errs::raise(errs::Error::wrap("pipe: read on closed end", stream::ErrClosed));
  if (in_->data.empty()) {
    if (in_->eof) return 0;
    // Nothing now but more may come, as opposed to 0, which marks the end of the stream.
    return std::nullopt;
  }
  size_t n = std::min(buf.size(), in_->data.size());
  std::copy_n(in_->data.begin(), n, buf.begin());
  in_->data.erase(in_->data.begin(), in_->data.begin() + static_cast<ptrdiff_t>(n));
  in_->signal();
  return n;
}

size_t PipeEnd::TryWrite(std::span<const std::byte> buf) {
  std::lock_guard lk(out_->mu);
  if (out_->readerGone) errs::raise(errs::Error::wrap("pipe: peer closed", stream::ErrReset));
  if (out_->eof) errs::raise(errs::Error::wrap("pipe: write after close", stream::ErrClosed));
  // With capacity 16 and 10 bytes held, a 64-byte buffer gives min(64, 6) = 6. The inner min keeps
  // the unsigned subtraction from wrapping.
  size_t n = std::min(buf.size(), out_->capacity - std::min(out_->capacity, out_->data.size()));
  out_->data.insert(out_->data.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
  // signal() also calls the writer's own callback, so a write that stored nothing stays silent.
  if (n > 0) out_->signal();
  return n;
}

void PipeEnd::SetNotify(std::function<void()> f) {
  {
    std::lock_guard lk(in_->mu);
    // The same callback hears of bytes arriving on in_ and of room appearing on out_.
    in_->readerNotify = f;
  }
  std::lock_guard lk(out_->mu);
  out_->writerNotify = std::move(f);
}

std::string PipeEnd::readAll() {
  std::string out;
  std::byte buf[4096];
  try {
    while (size_t n = Read(buf)) out.append(reinterpret_cast<const char*>(buf), n);
  } catch (const errs::Failure&) {
  }
  return out;
}

bool PipeEnd::waitEOF(std::chrono::milliseconds within) {
  std::unique_lock lk(in_->mu);
  // Does not wait for the data to be drained, and is also satisfied when this end itself closed
  // its reads.
  return in_->cv.wait_for(lk, within, [&] { return in_->eof || in_->readerGone; });
}

std::pair<std::shared_ptr<PipeEnd>, std::shared_ptr<PipeEnd>> pipePair(bool halfClose, size_t capacity) {
  auto ab = std::make_shared<Channel>(capacity), ba = std::make_shared<Channel>(capacity);
  return {std::make_shared<PipeEnd>(ba, ab, halfClose, "a"), std::make_shared<PipeEnd>(ab, ba, halfClose, "b")};
}

}  // namespace nettest
