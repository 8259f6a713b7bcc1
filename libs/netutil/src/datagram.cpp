#include "netutil/datagram.h"

namespace netutil {

const errs::Error ErrEOF = errs::Error::sentinel("EOF");
const errs::Error ErrUnexpectedEOF = errs::Error::sentinel("unexpected EOF");

namespace {

// Fills buf completely; false when the stream ended before the first byte.
bool readFull(stream::Stream& r, std::span<std::byte> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = r.Read(buf.subspan(got));
    if (n == 0) {
      if (got == 0) return false;
      errs::raise(ErrUnexpectedEOF);
    }
    got += n;
  }
  return true;
}

}  // namespace

void WriteDatagram(stream::Stream& w, std::span<const std::byte> payload) {
  if (payload.size() > kMaxDatagram) errs::raisef("netutil: datagram too large ({})", payload.size());
  std::byte hdr[2] = {std::byte(payload.size() >> 8), std::byte(payload.size() & 0xff)};
  w.Write(hdr);
  if (!payload.empty()) w.Write(payload);
}

size_t ReadDatagram(stream::Stream& r, std::span<std::byte> buf) {
  std::byte hdr[2];
  if (!readFull(r, hdr)) errs::raise(ErrEOF);
  size_t n = size_t(hdr[0]) << 8 | size_t(hdr[1]);
  if (n > buf.size()) errs::raisef("netutil: datagram {} exceeds buffer {}", n, buf.size());
  // A frame whose header arrived but whose payload did not is cut short,
  // even when not a single payload byte came.
  if (n > 0 && !readFull(r, buf.first(n))) errs::raise(ErrUnexpectedEOF);
  return n;
}

}  // namespace netutil
