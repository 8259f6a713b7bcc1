// An in-memory stream pair for the tests: what one end writes the other
// reads, with bounded buffering, half-close (optional), deadlines, and
// counters of how each end was closed.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "stream/stream.h"

namespace nettest {

struct Channel;

class PipeEnd final : public stream::Stream {
public:
  PipeEnd(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out, bool halfClose, std::string name);

  // When false, Close ends only the write side, as a yamux stream does;
  // reads go on until the other end closes.
  bool closeEndsReads = true;
  ~PipeEnd() override;

  void Close() override;
  std::string LocalAddr() const override { return name_; }
  size_t Read(std::span<std::byte> buf) override;
  std::string RemoteAddr() const override { return "peer-of-" + name_; }
  void SetReadDeadline(stream::Deadline d) override;
  void SetWriteDeadline(stream::Deadline) override {}
  void Write(std::span<const std::byte> buf) override;
  bool canCloseWrite() const override { return halfClose_; }
  void CloseWrite() override;

  // The event-driven face, offered when pollableEnd is set.
  bool pollableEnd = false;
  bool pollable() const override { return pollableEnd; }
  std::optional<size_t> TryRead(std::span<std::byte> buf) override;
  size_t TryWrite(std::span<const std::byte> buf) override;
  void SetNotify(std::function<void()> f) override;

  // Convenience for tests.
  void write(std::string_view s) { Write(std::as_bytes(std::span(s.data(), s.size()))); }
  // Everything until end of stream (or failure).
  std::string readAll();
  // Blocks until the other end closed (or half-closed) towards us: true
  // when that happened within the time.
  bool waitEOF(std::chrono::milliseconds within);

  std::atomic<int> closes{0};
  std::atomic<int> closeWrites{0};

private:
  std::shared_ptr<Channel> in_, out_;
  bool halfClose_;
  std::string name_;
};

// Two connected ends. halfClose says whether the ends offer CloseWrite.
std::pair<std::shared_ptr<PipeEnd>, std::shared_ptr<PipeEnd>> pipePair(bool halfClose = true,
                                                                      size_t capacity = 64 * 1024);

}  // namespace nettest
