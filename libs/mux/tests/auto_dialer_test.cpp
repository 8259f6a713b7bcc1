// The automatic carrier choice: QUIC when it answers, TCP after the QUIC
// limit, and no fallback once the caller's own context has ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "quic_peer.h"

using namespace std::chrono_literals;
using muxtest::QuicPeer;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A UDP socket that swallows every datagram and a TCP listener on the same
// port number that nobody accepts on: an unanswered QUIC attempt, and a
// witness of any TCP attempt.
struct SilentPort {
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int port = 0;

  SilentPort() {
    for (int attempt = 0; attempt < 50 && port == 0; attempt++) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      socklen_t len = sizeof a;
      getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
      if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(tcp, 8) == 0) {
        port = ntohs(a.sin_port);
      } else {
        close(udp);
        udp = socket(AF_INET, SOCK_DGRAM, 0);
      }
    }
  }
  ~SilentPort() {
    close(udp);
    close(tcp);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
  bool tcpAttempted() const {
    int c = accept(tcp, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }
};

TEST(AutoDialer, UsesQUICWhenItAnswers) {
  QuicPeer peer;  // no TCP listener: success can only come from QUIC
  mux::AutoDialer d{peer.tls(), nullptr, 2s};
  auto sess = d.Dial(ctx::background(), peer.addr());
  auto s = sess->OpenStream(ctx::background());
  muxtest::writeStr(*s, "echo\nquic");
  EXPECT_EQ(muxtest::readN(*s, 4), "quic");

  // Through a shared transport as well.
  auto tr = mux::PeerTransport::listen("127.0.0.1:0");
  mux::AutoDialer viaTransport{peer.tls(), tr, 0ns};
  EXPECT_EQ(viaTransport.Dial(ctx::background(), peer.addr())->RemoteAddr(), peer.addr());
}

TEST(AutoDialer, CallerContextEndingDuringQUICMeansNoFallback) {
  QuicPeer peer;  // for the trust roots
  SilentPort port;
  ASSERT_NE(port.port, 0);
  mux::AutoDialer d{peer.tls(), nullptr, 5s};

  auto start = std::chrono::steady_clock::now();
  ctx::Context c = ctx::withTimeout(ctx::background(), 300ms);
  errs::Error e = errs::capture([&] { d.Dial(c, port.addr()); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(e.same(ctx::DeadlineExceeded)) << e.message();
  EXPECT_LT(took, 4s);  // short of QUIC's own limit
  EXPECT_FALSE(port.tcpAttempted());

  ctx::Context cancelled = ctx::withCancel(ctx::background());
  cancelled.cancel();
  e = errs::capture([&] { d.Dial(cancelled, port.addr()); });
  EXPECT_TRUE(e.same(ctx::Canceled)) << e.message();
  EXPECT_FALSE(port.tcpAttempted());
}

TEST(AutoDialer, UnansweredQUICFallsBackAfterItsLimit) {
  QuicPeer peer;
  SilentPort port;
  ASSERT_NE(port.port, 0);
  mux::AutoDialer d{peer.tls(), nullptr, 300ms};

  auto start = std::chrono::steady_clock::now();
  ctx::Context c = ctx::withTimeout(ctx::background(), 1500ms);
  errs::Error e = errs::capture([&] { d.Dial(c, port.addr()); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  // QUIC gave up after its limit and TCP was tried under the caller's
  // context: it connects, then waits for a TLS answer that never comes.
  EXPECT_TRUE(port.tcpAttempted());
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(),
              StartsWith("mux: quic: mux: quic dial " + port.addr() + ": context deadline exceeded; tcp fallback: "));
}

TEST(AutoDialer, BlackHoledUDPEndsOnAWorkingTCPSession) {
  // The peer binds the UDP port and never reads it; TLS+yamux answers on
  // the TCP side of the same port number.
  QuicPeer peer({"-tcp", "-mode", "blackhole"});
  mux::AutoDialer d{peer.tls(), nullptr, 300ms};

  auto start = std::chrono::steady_clock::now();
  auto sess = d.Dial(ctx::withTimeout(ctx::background(), 10s), peer.addr());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(sess->RemoteAddr(), peer.addr());
  auto s = sess->OpenStream(ctx::background());
  muxtest::writeStr(*s, "echo\nover tcp");
  EXPECT_EQ(muxtest::readN(*s, 8), "over tcp");
  // A yamux stream can end its write side alone; QUIC's cannot.
  EXPECT_TRUE(s->canCloseWrite());
  sess->Close();
}

}  // namespace
