// QUIC streams against the Go peer: bulk transfer, flow control and
// throttling, Close and reset semantics, deadlines and the stream limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "quic_peer.h"

using namespace std::chrono_literals;
using muxtest::QuicPeer;
using testing::StartsWith;

namespace {

class QuicStreamTest : public testing::Test {
protected:
  void SetUp() override { sess = mux::QUICDialer{peer.tls(), nullptr}.Dial(ctx::background(), peer.addr()); }
  void TearDown() override { sess->Close(); }

  mux::StreamPtr open(const std::string& service) {
    auto s = sess->OpenStream(ctx::background());
    muxtest::writeStr(*s, service + "\n");
    return s;
  }

  QuicPeer peer;
  mux::SessionPtr sess;
};

TEST_F(QuicStreamTest, EchoesMegabytesOnConcurrentStreams) {
  constexpr size_t kSize = 3 << 20;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; i++) {
    done.push_back(std::async(std::launch::async, [this, i] {
      auto s = open("echo");
      std::string data = muxtest::pattern(size_t(i) * 7, kSize);
      // Write and read at the same time: the echo only keeps up if both
      // directions flow.
      std::thread writer([&] {
        for (size_t off = 0; off < data.size(); off += 100000)
          s->Write(muxtest::bytes(data.substr(off, 100000)));
      });
      std::string got = muxtest::readN(*s, kSize);
      writer.join();
      EXPECT_TRUE(got == data) << "stream " << i << " got " << got.size() << " bytes";
      s->Close();
    }));
  }
  for (auto& f : done) f.get();
}

TEST_F(QuicStreamTest, EchoesWritesOfEverySize) {
  // Send buffers start small and grow: writes that end just short of, on
  // and just past a buffer's edge must all come back in order.
  const size_t sizes[] = {1, 2, 253, 256, 257, 511, 4096, 16383, 16384, 16385, 70000, 3, 200000, 1};
  size_t total = 0;
  for (size_t n : sizes) total += n;
  std::string data = muxtest::pattern(11, total);
  auto s = open("echo");
  std::thread writer([&] {
    size_t off = 0;
    for (size_t n : sizes) {
      s->Write(muxtest::bytes(data.substr(off, n)));
      off += n;
    }
    s->CloseWrite();
  });
  std::string got = muxtest::readAll(*s);
  writer.join();
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == data);
}

TEST_F(QuicStreamTest, ReadsToOrderlyEnd) {
  auto s = open("source 5000000");
  std::string got = muxtest::readAll(*s);
  EXPECT_EQ(got.size(), 5000000u);
  EXPECT_TRUE(got == muxtest::pattern(0, 5000000));
  EXPECT_EQ(muxtest::readN(*s, 1), "");  // the end stays the end
}

TEST_F(QuicStreamTest, SlowReaderThrottlesWriter) {
  // The peer reads nothing for a while: our writer must block once the
  // peer's window and our send buffer are full instead of buffering all.
  auto s = open("hold 1500");
  std::string block(64 * 1024, 'x');
  size_t accepted = 0;
  s->SetWriteDeadline(ctx::Clock::now() + 700ms);
  errs::Error e = errs::capture([&] {
    for (int i = 0; i < 1024; i++) {  // 64 MiB if nothing pushed back
      s->Write(muxtest::bytes(block));
      accepted += block.size();
    }
  });
  EXPECT_TRUE(errs::is(e, mux::ErrTimeout)) << e.message();
  EXPECT_EQ(e.message(), "i/o timeout");
  EXPECT_LT(accepted, size_t(16) << 20);
  EXPECT_GT(accepted, 0u);

  // Once the peer reads again, everything written arrives.
  s->SetWriteDeadline(std::nullopt);
  sess->OpenStream(ctx::background());  // the session still works meanwhile
  s->Close();
  std::string ev = muxtest::nextEvent(*sess);
  EXPECT_THAT(ev, StartsWith("sink-eof "));
  EXPECT_GE(std::stoull(ev.substr(9)), accepted);
}

TEST_F(QuicStreamTest, CloseStopsThePeerAndFinishesWriting) {
  auto src = open("source -1");
  EXPECT_EQ(muxtest::readN(*src, 100000).size(), 100000u);
  src->Close();
  // The peer was told to stop sending, with code 0.
  EXPECT_EQ(muxtest::nextEvent(*sess), "stopped 0");
  // Reads and writes on the closed stream fail.
  EXPECT_TRUE(errs::is(errs::capture([&] { muxtest::readN(*src, 1); }), mux::ErrClosed));
  EXPECT_TRUE(errs::is(errs::capture([&] { muxtest::writeStr(*src, "x"); }), mux::ErrClosed));
  src->Close();

  // Data written before Close is delivered, followed by an orderly end.
  auto sink = open("sink");
  std::string data(3 << 20, 'y');
  sink->Write(muxtest::bytes(data));
  sink->Close();
  EXPECT_EQ(muxtest::nextEvent(*sess), "sink-eof " + std::to_string(data.size()));
}

TEST_F(QuicStreamTest, CloseWriteEndsOnlyOurDirection) {
  // A client that sends its request, ends its side and waits for the whole
  // answer: the echo must come back complete after our FIN.
  constexpr size_t kSize = 8 << 20;
  auto s = open("echo");
  std::string data = muxtest::pattern(3, kSize);
  ASSERT_TRUE(s->canCloseWrite());
  std::thread writer([&] {
    s->Write(muxtest::bytes(data));
    s->CloseWrite();
  });
  std::string got = muxtest::readAll(*s);
  writer.join();
  EXPECT_EQ(got.size(), kSize);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(muxtest::nextEvent(*sess), "echo-eof");
  EXPECT_TRUE(errs::is(errs::capture([&] { muxtest::writeStr(*s, "x"); }), mux::ErrClosed));
}

TEST_F(QuicStreamTest, AbortResetsBothDirections) {
  auto s = open("echo");
  muxtest::writeStr(*s, "partial");
  EXPECT_EQ(muxtest::readN(*s, 7), "partial");  // the peer is in its copy loop
  s->Abort();
  // The peer reads a failure, not an orderly end.
  EXPECT_THAT(muxtest::nextEvent(*sess), StartsWith("echo-error "));
  EXPECT_TRUE(errs::is(errs::capture([&] { muxtest::readN(*s, 1); }), mux::ErrClosed));
}

TEST_F(QuicStreamTest, PeerResetEndsTheStream) {
  auto s = open("reset 10000");
  errs::Error e = errs::capture([&] { muxtest::readAll(*s); });
  EXPECT_TRUE(errs::is(e, mux::ErrReset)) << e.message();
  EXPECT_THAT(e.message(), testing::HasSubstr("code 7"));
  // The session is unaffected.
  auto echo = open("echo");
  muxtest::writeStr(*echo, "ok");
  EXPECT_EQ(muxtest::readN(*echo, 2), "ok");
}

TEST_F(QuicStreamTest, Deadlines) {
  auto s = open("echo");
  char c;
  std::span<std::byte> one{reinterpret_cast<std::byte*>(&c), 1};

  auto start = ctx::Clock::now();
  s->SetReadDeadline(start + 200ms);
  errs::Error e = errs::capture([&] { s->Read(one); });
  EXPECT_TRUE(errs::is(e, mux::ErrTimeout));
  EXPECT_GE(ctx::Clock::now() - start, 190ms);

  // A deadline in the past fails at once, for reads and writes.
  s->SetDeadline(start);
  EXPECT_TRUE(errs::is(errs::capture([&] { s->Read(one); }), mux::ErrTimeout));
  EXPECT_TRUE(errs::is(errs::capture([&] { muxtest::writeStr(*s, "x"); }), mux::ErrTimeout));

  // Moving the deadline wakes a blocked reader; clearing it restores the
  // stream.
  s->SetReadDeadline(std::nullopt);
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    s->SetReadDeadline(ctx::Clock::now());
  });
  EXPECT_TRUE(errs::is(errs::capture([&] { s->Read(one); }), mux::ErrTimeout));
  t.join();
  s->SetDeadline(std::nullopt);
  muxtest::writeStr(*s, "after");
  EXPECT_EQ(muxtest::readN(*s, 5), "after");
}

TEST(QuicStreamLimit, OpenStreamWaitsForThePeersLimit) {
  QuicPeer peer({"-max-streams", "2"});
  auto sess = mux::QUICDialer{peer.tls(), nullptr}.Dial(ctx::background(), peer.addr());
  auto a = sess->OpenStream(ctx::background());
  auto b = sess->OpenStream(ctx::background());
  muxtest::writeStr(*a, "echo\n");
  muxtest::writeStr(*b, "echo\n");

  // The limit is reached: a context that ends gives up with its error.
  ctx::Context shortCtx = ctx::withTimeout(ctx::background(), 200ms);
  errs::Error e = errs::capture([&] { sess->OpenStream(shortCtx); });
  EXPECT_TRUE(errs::is(e, ctx::DeadlineExceeded)) << e.message();

  // A patient opener gets a stream once one of ours is finished.
  auto third = std::async(std::launch::async, [&] { return sess->OpenStream(ctx::background()); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  a->Close();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  auto c = third.get();
  muxtest::writeStr(*c, "echo\nthird");
  EXPECT_EQ(muxtest::readN(*c, 5), "third");
}

}  // namespace
