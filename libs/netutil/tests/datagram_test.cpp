/*
 * Checks datagram framing over in-memory pipes: a payload travels as a two-byte big-endian length
 * followed by its bytes. The tests write into one end, usually half-close it so that the other end
 * meets an end of stream, and then compare raw bytes, returned sizes or the caught error.
 * Everything runs on one thread, so what a test writes must fit the pipe's capacity.
 */
#include <gtest/gtest.h>

#include "netutil/datagram.h"
#include "pipe.h"

namespace {

using nettest::pipePair;

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Returns an empty Error when f ends normally; exceptions other than errs::Failure pass through.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error();
  }
  return {};
}

TEST(Datagram, FramesRoundTripAtTheEdges) {
  // The three frames take 2 + 4 + 65537 = 65543 bytes, more than the default capacity of 65536, at
  // which the last write would wait for ever.
  auto [w, r] = pipePair(true, 1 << 20);
  std::string big(65535, 'x');
  big[0] = 'a';
  big[65534] = 'z';
  for (const std::string& p : {std::string(), std::string("hi"), big}) netutil::WriteDatagram(*w, bytes(p));
  w->CloseWrite();
  std::string wire = r->readAll();
  EXPECT_EQ(wire.substr(0, 6), std::string("\x00\x00\x00\x02hi", 6));
  EXPECT_EQ(wire.substr(6, 2), "\xff\xff");
  EXPECT_EQ(wire.size(), 2 + 4 + 2 + 65535u);

  auto [w2, r2] = pipePair(true, 1 << 20);
  w2->write(wire);
  w2->CloseWrite();
  std::vector<std::byte> buf(65535);
  EXPECT_EQ(netutil::ReadDatagram(*r2, buf), 0u);
  EXPECT_EQ(netutil::ReadDatagram(*r2, buf), 2u);
  EXPECT_EQ(std::memcmp(buf.data(), "hi", 2), 0);
  EXPECT_EQ(netutil::ReadDatagram(*r2, buf), 65535u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), buf.size()), big);
  // The stream ends between two frames, which is a plain EOF; ending inside a frame is
  // ErrUnexpectedEOF.
  EXPECT_TRUE(errs::is(failureOf([&] { netutil::ReadDatagram(*r2, buf); }), netutil::ErrEOF));
}

TEST(Datagram, TooLargeIsRefusedBeforeWriting) {
  auto [w, r] = pipePair();
  std::string p(65536, 'x');
  // 65535 is the largest length two bytes can hold.
  EXPECT_EQ(failureOf([&] { netutil::WriteDatagram(*w, bytes(p)); }).message(), "netutil: datagram too large (65536)");
  w->CloseWrite();
  EXPECT_EQ(r->readAll(), "");
}

TEST(Datagram, ReadRefusalsAndTruncation) {
  // The last row carries a length and no payload, yet expects the buffer error: the size is
  // checked before the payload is read. The literal with ten digits is split because \x0a would
  // otherwise take the digits after it into the escape.
  struct Case {
    std::string wire;
    size_t buf;
    std::string err;
    bool unexpected;
  } cases[] = {
      {"", 16, "EOF", false},
      {std::string("\x00", 1), 16, "unexpected EOF", true},
      {std::string("\x00\x05", 2), 16, "unexpected EOF", true},
      {std::string("\x00\x05sho", 5), 16, "unexpected EOF", true},
      {std::string("\x00\x0a" "0123456789", 12), 4, "netutil: datagram 10 exceeds buffer 4", false},
      {std::string("\xff\xff", 2), 65534, "netutil: datagram 65535 exceeds buffer 65534", false},
  };
  for (const auto& c : cases) {
    auto [w, r] = pipePair();
    w->write(c.wire);
    w->CloseWrite();
    std::vector<std::byte> buf(c.buf);
    errs::Error e = failureOf([&] { netutil::ReadDatagram(*r, buf); });
    EXPECT_EQ(e.message(), c.err) << c.wire.size();
    EXPECT_EQ(errs::is(e, netutil::ErrUnexpectedEOF), c.unexpected) << c.wire.size();
  }
}

TEST(Datagram, StreamFailuresPassThrough) {
  auto [w, r] = pipePair();
  // The closed end's own reads report ErrClosed, while its peer's writes report ErrReset.
  r->Close();
  EXPECT_TRUE(errs::is(failureOf([&] { netutil::WriteDatagram(*w, bytes("x")); }), stream::ErrReset));
  std::vector<std::byte> buf(8);
  EXPECT_TRUE(errs::is(failureOf([&] { netutil::ReadDatagram(*r, buf); }), stream::ErrClosed));
}

}  // namespace
