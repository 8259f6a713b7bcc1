// A stream that plays back scripted reads and records writes.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace prototest {

class ScriptStream : public stream::Stream {
public:
  // Each chunk is handed out by one Read (cut to the caller's buffer).
  // After the last chunk: end of stream when eofAfter, else a failure, so a
  // test sees any read it did not expect.
  explicit ScriptStream(std::vector<std::string> chunks = {}, bool eofAfter = true)
      : eofAfter_(eofAfter) {
    // A read of zero bytes would mean the end of the stream.
    for (auto& c : chunks) {
      if (!c.empty()) chunks_.push_back(std::move(c));
    }
  }

  // Produces further chunks on demand once the script is used up.
  std::function<std::string()> more;
  errs::Error readErr, writeErr;

  std::vector<std::string> writes;
  size_t delivered = 0;
  size_t reads = 0;

  void Close() override {}
  std::string LocalAddr() const override { return "local"; }
  std::string RemoteAddr() const override { return "remote"; }
  void SetReadDeadline(stream::Deadline) override {}
  void SetWriteDeadline(stream::Deadline) override {}

  size_t Read(std::span<std::byte> buf) override {
    ++reads;
    if (chunks_.empty() && more) chunks_.push_back(more());
    if (chunks_.empty()) {
      if (readErr) errs::raise(readErr);
      if (eofAfter_) return 0;
      errs::raise("script: read past the end");
    }
    std::string& c = chunks_.front();
    size_t n = std::min(buf.size(), c.size());
    std::memcpy(buf.data(), c.data(), n);
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    delivered += n;
    return n;
  }

  void Write(std::span<const std::byte> buf) override {
    if (writeErr) errs::raise(writeErr);
    writes.emplace_back(reinterpret_cast<const char*>(buf.data()), buf.size());
  }

private:
  std::deque<std::string> chunks_;
  bool eofAfter_;
};

}  // namespace prototest
