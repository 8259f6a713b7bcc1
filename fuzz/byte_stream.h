// A stream that hands out fuzz bytes in reads of the sizes the input
// chooses, then ends; writes are kept for the target to inspect.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "stream/stream.h"

namespace fuzz {

class ByteStream : public stream::Stream {
public:
  // Read sizes cycle through cuts (1 to 256 bytes each); none means whole.
  ByteStream(std::string_view data, std::string_view cuts) : data_(data), cuts_(cuts) {}

  std::string written;
  size_t reads = 0;

  size_t Read(std::span<std::byte> buf) override {
    ++reads;
    if (data_.empty() || buf.empty()) return 0;
    size_t n = std::min(buf.size(), data_.size());
    if (!cuts_.empty()) n = std::min(n, size_t(static_cast<uint8_t>(cuts_[reads % cuts_.size()])) + 1);
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  void Write(std::span<const std::byte> buf) override {
    written.append(reinterpret_cast<const char*>(buf.data()), buf.size());
  }
  size_t left() const { return data_.size(); }
  void Close() override {}
  std::string LocalAddr() const override { return "fuzz-local"; }
  std::string RemoteAddr() const override { return "fuzz-remote"; }
  void SetReadDeadline(stream::Deadline) override {}
  void SetWriteDeadline(stream::Deadline) override {}

private:
  std::string_view data_;
  std::string_view cuts_;
};

}  // namespace fuzz
