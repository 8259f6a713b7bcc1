// Reading and writing control messages on a stream, and the header line
// that starts every data stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "jsonio/record.h"
#include "stream/stream.h"
#include "proto/messages.h"

namespace proto {

// The largest control message Recv accepts: a peer that could make us
// buffer without bound could exhaust our memory with one endless value.
inline constexpr size_t kMaxMessage = size_t(1) << 20;

// The stream ended between two messages.
extern const errs::Error ErrEOF;  // "EOF"
// The stream ended inside a message.
extern const errs::Error ErrUnexpectedEOF;  // "unexpected EOF"
// A message was longer than kMaxMessage.
extern const errs::Error ErrMessageTooLarge;

namespace detail {
// The envelope line (compact JSON and a line feed) around an encoded
// payload; an empty payload leaves the key out.
std::string envelopeLine(std::string_view type, std::string_view payloadJSON);

template <class T>
std::string marshal(std::string_view type, const T& payload, const char* what) {
  try {
    return jsonio::encode(payload);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("proto: marshal {} {}", type, what), f.error()));
  }
}
}  // namespace detail

// The reader and writer of one control stream. Recv serves one reader task;
// Send must be serialised by its callers, but may run while Recv waits.
class Codec {
public:
  explicit Codec(stream::StreamPtr s);

  // Sends one message with no payload key.
  void Send(std::string_view type) { send(type, {}); }
  // Sends one message with payload encoded as an embedded object.
  template <class T>
  void Send(std::string_view type, const T& payload) {
    send(type, detail::marshal(type, payload, "payload"));
  }

  // Reads the next JSON value, whatever white space separates it from the
  // previous one. Stream failures and syntax errors are thrown unchanged and
  // end the codec (later calls throw them again); a value that is not an
  // envelope, or has no type, is thrown without ending it.
  Envelope Recv();

private:
  void send(std::string_view type, std::string_view payloadJSON);
  std::string_view nextValue();
  size_t fill();
  [[noreturn]] void fail(errs::Error e);

  stream::StreamPtr s_;
  std::string buf_;    // bytes read ahead; the next value starts at pos_
  size_t pos_ = 0;
  errs::Error broken_;  // sticky read or syntax failure
};

// Writes the header line of a data stream in a single write.
template <class T>
void WriteHeader(stream::Stream& w, std::string_view type, const T& payload) {
  std::string p = detail::marshal(type, payload, "header");
  std::string line;
  try {
    line = detail::envelopeLine(type, p);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("proto: marshal {} envelope", type), f.error()));
  }
  try {
    w.Write(std::as_bytes(std::span(line.data(), line.size())));
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("proto: write {} header", type), f.error()));
  }
}

}  // namespace proto
