#include "proto/codec.h"

#include "jsonio/scanner.h"
#include "strs/strs.h"

namespace proto {

const errs::Error ErrEOF = errs::Error::sentinel("EOF");
const errs::Error ErrUnexpectedEOF = errs::Error::sentinel("unexpected EOF");
const errs::Error ErrMessageTooLarge =
    errs::Error::sentinel(fmt::format("proto: control message larger than {} bytes", kMaxMessage));

namespace {

constexpr size_t kReadChunk = 16 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

namespace detail {

// The payload is already compact HTML-safe JSON from the same writer, so it
// is embedded byte for byte; re-emitting it would decode its escapes (an
// escaped U+FFFD among them) and write some back differently.
std::string envelopeLine(std::string_view type, std::string_view payloadJSON) {
  std::string line = "{\"v\":0,\"type\":";
  jsonio::appendQuoted(line, type);
  if (!payloadJSON.empty()) {
    line += ",\"payload\":";
    line += payloadJSON;
  }
  line += "}\n";
  return line;
}

}  // namespace detail

namespace {

Envelope decodeEnvelope(std::string_view text) {
  Envelope env;
  jsonio::Reader r(text);
  jsonio::Kind k = r.peek();
  if (k == jsonio::Kind::Null) {
    r.readNull();
  } else {
    if (k != jsonio::Kind::Object) jsonio::detail::gotMismatch(r, "proto.Envelope");
    r.beginObject();
    std::string key;
    auto field = [&](auto& member, const char* name) {
      try {
        jsonio::readValue(r, member);
      } catch (const errs::Failure& f) {
        jsonio::detail::fieldError(f.error(), name);
      }
    };
    while (r.nextKey(key)) {
      if (strs::equalFold(key, "v")) {
        field(env.V, "v");
      } else if (strs::equalFold(key, "type")) {
        field(env.Type, "type");
      } else if (strs::equalFold(key, "payload")) {
        // Kept as received, null included: a null payload is a payload.
        env.Payload.text.assign(r.rawValue());
      } else {
        r.skipValue();
      }
    }
  }
  if (env.Type.empty()) errs::raise("proto: envelope missing type");
  return env;
}

}  // namespace

Codec::Codec(stream::StreamPtr s) : s_(std::move(s)) {}

void Codec::send(std::string_view type, std::string_view payloadJSON) {
  try {
    std::string line = detail::envelopeLine(type, payloadJSON);
    s_->Write(std::as_bytes(std::span(line.data(), line.size())));
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("proto: send {}", type), f.error()));
  }
}

void Codec::fail(errs::Error e) {
  broken_ = e;
  errs::raise(std::move(e));
}

size_t Codec::fill() {
  size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  size_t n = 0;
  try {
    n = s_->Read(std::as_writable_bytes(std::span(buf_.data() + old, kReadChunk)));
  } catch (const errs::Failure& f) {
    buf_.resize(old);
    fail(f.error());
  }
  buf_.resize(old + n);
  return n;
}

std::string_view Codec::nextValue() {
  for (;;) {
    while (pos_ < buf_.size() && isSpace(buf_[pos_])) ++pos_;
    if (pos_ < buf_.size()) break;
    buf_.clear();
    pos_ = 0;
    if (fill() == 0) fail(ErrEOF);
  }
  // The scanner checks each piece as it arrives, so garbage ends the stream
  // at once rather than when (if ever) the value would have closed. It is
  // fed no more than a message may hold, so an endless value is refused
  // after kMaxMessage bytes whatever the reads deliver.
  jsonio::Scanner sc;
  size_t i = pos_;
  for (;;) {
    if (i < buf_.size()) {
      size_t room = kMaxMessage + 1 - (i - pos_);
      std::string_view piece = std::string_view(buf_).substr(i, room);
      size_t used = 0;
      jsonio::Scanner::Status st = sc.feed(piece, used);
      i += used;
      if (st == jsonio::Scanner::Status::Error || st == jsonio::Scanner::Status::TooDeep) {
        fail(errs::New(sc.message(buf_[i])));
      }
      if (i - pos_ > kMaxMessage) fail(ErrMessageTooLarge);
      if (st == jsonio::Scanner::Status::End) {
        std::string_view v = std::string_view(buf_).substr(pos_, i - pos_);
        pos_ = i;
        return v;
      }
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      i -= pos_;
      pos_ = 0;
    }
    if (fill() == 0) {
      if (!sc.completeAtEOF()) fail(ErrUnexpectedEOF);
      pos_ = buf_.size();
      return std::string_view(buf_);
    }
  }
}

Envelope Codec::Recv() {
  if (broken_) errs::raise(broken_);
  return decodeEnvelope(nextValue());
}

}  // namespace proto
