#include <cstring>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "mux/dialers.h"
#include "tcp_peer.h"

namespace {

using namespace std::chrono_literals;
using tcptest::YamuxPeer;

std::span<const std::byte> bytes(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

std::string readAll(mux::Stream& s) {
  std::string out;
  std::vector<std::byte> buf(64 * 1024);
  while (size_t n = s.Read(buf)) out.append(reinterpret_cast<const char*>(buf.data()), n);
  return out;
}

std::string randomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string be64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[i] = static_cast<char>(v >> (56 - 8 * i));
  return s;
}

uint64_t fromBE64(const std::string& s) {
  uint64_t v = 0;
  for (unsigned char c : s) v = v << 8 | c;
  return v;
}

// One peer for the whole suite; each test dials its own session.
class TCPSession : public ::testing::Test {
protected:
  // The peer pings often; it gives up on an unanswered ping only after
  // long enough that a loaded machine never makes it.
  static void SetUpTestSuite() { peer = new YamuxPeer({"-keepalive", "100ms", "-write-timeout", "10s"}); }
  static void TearDownTestSuite() { delete peer; }
  void SetUp() override { session = mux::TCPDialer{peer->tls()}.Dial(ctx::background(), peer->addr()); }
  void TearDown() override {
    if (session) session->Close();
  }

  // A stream with its command byte sent.
  mux::StreamPtr command(char cmd, std::string_view extra = {}) {
    auto st = session->OpenStream(ctx::background());
    std::string first(1, cmd);
    first += extra;
    st->Write(bytes(first));
    return st;
  }

  // Ends the peer's holds, over a session of its own: this one's accept
  // loop may be what is held.
  void releasePeer() {
    auto other = mux::TCPDialer{peer->tls()}.Dial(ctx::background(), peer->addr());
    auto st = other->OpenStream(ctx::background());
    st->Write(bytes("R"));
    std::byte ack;
    ASSERT_EQ(st->Read({&ack, 1}), 1u);
    other->Close();
  }

  static YamuxPeer* peer;
  mux::SessionPtr session;
};
YamuxPeer* TCPSession::peer = nullptr;

TEST_F(TCPSession, ManyStreamsMoveMegabytesBothWays) {
  std::vector<std::future<std::string>> jobs;
  // Echo: both directions at once on the same stream.
  for (unsigned i = 0; i < 4; i++) {
    jobs.push_back(std::async(std::launch::async, [this, i] {
      std::string msg = randomText((2 << 20) + i * 4099, i);
      auto st = command('E');
      auto writer = std::async(std::launch::async, [&] {
        st->Write(bytes(msg));
        st->Close();
      });
      std::string back = readAll(*st);
      writer.get();
      return back == msg ? std::string() : "echo " + std::to_string(i) + " differs";
    }));
  }
  // Source: the peer pushes, we read.
  for (unsigned i = 0; i < 2; i++) {
    jobs.push_back(std::async(std::launch::async, [this, i] {
      const uint64_t n = (3 << 20) + i;
      auto st = command('O', be64(n));
      st->Close();
      std::string got = readAll(*st);
      if (got.size() != n) return "source got " + std::to_string(got.size());
      for (size_t k = 0; k < n; k++) {
        if (static_cast<unsigned char>(got[k]) != k % 251) return "source differs at " + std::to_string(k);
      }
      return std::string();
    }));
  }
  // Sink: we push, the peer counts.
  for (unsigned i = 0; i < 2; i++) {
    jobs.push_back(std::async(std::launch::async, [this, i] {
      std::string msg = randomText((3 << 20) + 17 * i, 100 + i);
      auto st = command('S');
      st->Write(bytes(msg));
      st->Close();
      uint64_t count = fromBE64(readAll(*st));
      return count == msg.size() ? std::string() : "sink counted " + std::to_string(count);
    }));
  }
  for (auto& j : jobs) EXPECT_EQ(j.get(), "");
  // The Go peer ends the session on any window overrun; it is still here.
  EXPECT_FALSE(session->done().done());
  auto st = command('E', "again");
  st->Close();
  EXPECT_EQ(readAll(*st), "again");
}

TEST_F(TCPSession, FastDownloadsOnSeveralStreamsKeepTheWindow) {
  // The peer pushes as fast as it can on several streams while we read in
  // the small pieces a relay uses: every grant we make must match what we
  // buffered, or the session dies on a window overrun.
  constexpr int kStreams = 4;
  constexpr uint64_t kBytes = 100u << 20;
  std::vector<std::future<std::string>> jobs;
  for (int i = 0; i < kStreams; i++) {
    jobs.push_back(std::async(std::launch::async, [this] {
      auto st = command('O', be64(kBytes));
      st->Close();
      std::vector<std::byte> buf(32 * 1024);
      uint64_t got = 0;
      std::string err;
      errs::Error e = errs::capture([&] {
        while (size_t n = st->Read(buf)) {
          for (size_t k = 0; k < n && err.empty(); k++) {
            if (std::to_integer<unsigned>(buf[k]) != (got + k) % 251) err = "differs at " + std::to_string(got + k);
          }
          got += n;
        }
      });
      if (e) return "read failed after " + std::to_string(got) + " bytes: " + e.message();
      if (got != kBytes) return "got " + std::to_string(got);
      return err;
    }));
  }
  for (auto& j : jobs) EXPECT_EQ(j.get(), "");
  EXPECT_FALSE(session->done().done()) << session->done().err().message();
}

TEST_F(TCPSession, HalfCloseKeepsTheReadSideOpen) {
  auto st = command('E');
  st->Write(bytes("before close"));
  st->Close();
  // The echo of what we sent arrives after our FIN, then the peer's FIN.
  EXPECT_EQ(readAll(*st), "before close");
  EXPECT_TRUE(errs::is(errs::capture([&] { st->Write(bytes("x")); }), mux::ErrClosed));
}

TEST_F(TCPSession, WritesStopAtThePeersWindow) {
  // The peer reads nothing until released: exactly one window gets through.
  auto st = command('H');
  std::byte held;
  ASSERT_EQ(st->Read({&held, 1}), 1u);
  st->SetWriteDeadline(ctx::Clock::now() + 300ms);
  auto err = errs::capture([&] { st->Write(std::vector<std::byte>(1 << 20)); });
  EXPECT_TRUE(errs::is(err, mux::ErrTimeout)) << err.message();
  st->SetWriteDeadline(std::nullopt);
  releasePeer();
  st->Close();
  EXPECT_EQ(fromBE64(readAll(*st)), 256u * 1024 - 1);  // the command byte used the rest
}

TEST_F(TCPSession, AbortResetsTheStreamOnly) {
  auto st = command('E');
  st->Write(bytes("x"));
  st->Abort();
  EXPECT_TRUE(errs::is(errs::capture([&] { readAll(*st); }), mux::ErrClosed));
  EXPECT_TRUE(errs::is(errs::capture([&] { st->Write(bytes("y")); }), mux::ErrClosed));
  // The session goes on.
  auto again = command('E', "still here");
  again->Close();
  EXPECT_EQ(readAll(*again), "still here");
  EXPECT_FALSE(session->done().done());
}

TEST_F(TCPSession, PeerPingsAreAnswered) {
  // Each explicit ping of the peer reports; its keep-alive pings run
  // meanwhile.
  for (int i = 0; i < 3; i++) {
    auto st = command('K');
    st->Close();
    EXPECT_EQ(readAll(*st), "pong");
  }
  EXPECT_FALSE(session->done().done());
}

TEST_F(TCPSession, StreamsOpenedByThePeer) {
  auto st = command('P');
  auto back = session->AcceptStream(ctx::withTimeout(ctx::background(), 5s));
  EXPECT_EQ(readAll(*back), "hello from peer");
  back->Close();
  st->Close();
  EXPECT_EQ(readAll(*st), "");
}

TEST_F(TCPSession, GoAwayRefusesNewStreams) {
  auto st = command('G');
  std::byte b;
  ASSERT_EQ(st->Read({&b, 1}), 1u);
  auto err = errs::capture([&] { session->OpenStream(ctx::background()); });
  EXPECT_EQ(err.message(), "yamux: remote end is not accepting connections");
  EXPECT_FALSE(session->done().done());
}

TEST_F(TCPSession, SessionEnds) {
  auto idle = command('E');
  auto st = command('X');
  session->done().wait();
  EXPECT_TRUE(errs::is(errs::capture([&] { readAll(*idle); }), mux::ErrReset));
  EXPECT_FALSE(errs::capture([&] { session->OpenStream(ctx::background()); }).message().empty());

  // A local Close ends it too, with the closed error on its streams.
  SetUp();
  auto mine = command('E');
  session->Close();
  EXPECT_TRUE(session->done().done());
  auto err = errs::capture([&] { readAll(*mine); });
  EXPECT_TRUE(errs::is(err, mux::ErrClosed)) << err.message();
}

TEST_F(TCPSession, OpenStreamFollowsTheContext) {
  auto done = ctx::withCancel(ctx::background());
  done.cancel();
  EXPECT_TRUE(errs::is(errs::capture([&] { session->OpenStream(done); }), ctx::Canceled));

  // Hold the peer's accept loop so our SYNs go unanswered until the open
  // limit makes the next open wait; that open must give up with its
  // context.
  auto w = command('W');
  std::byte b;
  ASSERT_EQ(w->Read({&b, 1}), 1u);
  std::vector<mux::StreamPtr> held;
  errs::Error err;
  for (int i = 0; i < 300 && !err; i++) {
    auto c = ctx::withTimeout(ctx::background(), 100ms);
    err = errs::capture([&] { held.push_back(session->OpenStream(c)); });
  }
  EXPECT_TRUE(errs::is(err, ctx::DeadlineExceeded)) << err.message();
  EXPECT_GE(held.size(), 255u);

  // Once the peer catches up the session works as before.
  releasePeer();
  for (auto& s : held) s->Close();
  auto st = command('E', "after");
  st->Close();
  EXPECT_EQ(readAll(*st), "after");
}

}  // namespace
