/*
 * Dials a real peer process over TCP and TLS and compares complete error texts, so the wording and
 * the phase named in it ("dial" or "tls handshake with") are part of what is tested. The cases
 * follow a dial in its stages: config and address checks, connect, then handshake and certificate
 * checks. Two further tests let a context end during the handshake and during the connect. Each
 * peer has its own CA, which is why a config is normally taken from the peer being dialed.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mux/dialers.h"
#include "tcp_peer.h"

namespace {

using namespace std::chrono_literals;
using tcptest::YamuxPeer;

// Gives the empty string when the dial succeeds, so comparing with "" asserts success.
std::string dialError(const mux::TCPDialer& d, const std::string& addr, const ctx::Context& c = ctx::background()) {
  auto err = errs::capture([&] { d.Dial(c, addr); });
  return err.message();
}

TEST(TCPDial, CertificateChecks) {
  YamuxPeer normal({"-dns", "peer.test", "-ips", "127.0.0.1"});
  YamuxPeer stranger;
  YamuxPeer wrongName({"-dns", "other.test"});
  YamuxPeer tls12({"-tls12"});
  YamuxPeer dnsOnlyIP({"-dns", "127.0.0.1"});

  // Each row isolates one cause. "unknown CA" dials stranger with the roots of normal, while
  // "wrong name" uses the peer's own roots so that trust passes and just the name fails. The last
  // row shows that an address stored as a DNS name does not count as an IP SAN.
  struct Case {
    std::string name;
    const YamuxPeer* peer;
    tlsutil::Config cfg;
    std::string err;  // after "mux: tls handshake with <addr>: "; empty: accepted
  } cases[] = {
      {"trusted name", &normal, normal.tls("peer.test"), ""},
      {"IP literal against IP SAN", &normal, normal.tls("127.0.0.1"), ""},
      {"unknown CA", &stranger, normal.tls("peer.test"), "x509: certificate signed by unknown authority"},
      {"wrong name", &wrongName, wrongName.tls("peer.test"), "x509: certificate is valid for other.test, not peer.test"},
      {"TLS 1.2 only", &tls12, tls12.tls("peer.test"), "remote error: tls: protocol version not supported"},
      {"IP literal without IP SAN", &dnsOnlyIP, dnsOnlyIP.tls("127.0.0.1"),
       "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs"},
  };
  for (auto& c : cases) {
    mux::TCPDialer d{c.cfg};
    // In the failing rows Dial throws, so the checks on the session run only for accepted peers.
    auto err = errs::capture([&] {
      auto s = d.Dial(ctx::background(), c.peer->addr());
      EXPECT_EQ(s->RemoteAddr(), c.peer->addr());
      auto chain = s->PeerCertificates();
      ASSERT_EQ(chain.size(), 1u);
      // The pool holds the CA certificate, so a single chain entry that differs from it is the
      // server's own.
      EXPECT_NE(chain[0], tlsutil::PoolFromPEM(c.peer->caPEM())->der()[0]) << "the leaf comes first";
      s->Close();
    });
    std::string want = c.err.empty() ? "" : "mux: tls handshake with " + c.peer->addr() + ": " + c.err;
    EXPECT_EQ(err.message(), want) << c.name;
  }

  // A TLS 1.2 floor in the caller's config is honoured as given.
  auto cfg = tls12.tls("peer.test");
  // tls() sets a floor of TLS 1.3, which made this same peer fail in the table above.
  cfg.minVersion = tlsutil::Version::TLS12;
  mux::TCPDialer d{cfg};
  EXPECT_EQ(dialError(d, tls12.addr()), "");
}

TEST(TCPDial, RefusalsBeforeTheHandshake) {
  YamuxPeer peer;
  EXPECT_EQ(dialError(mux::TCPDialer{}, peer.addr()), "mux: TCPDialer requires a TLS config");

  mux::TCPDialer d{peer.tls()};
  // A port nobody listens on: take one and give it back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel choose a free one, and getsockname reads it back. The socket
  // never listens, so a connect to that port after the close is refused.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  std::string dead = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  EXPECT_EQ(dialError(d, dead), "mux: dial " + dead + ": dial tcp " + dead + ": connect: connection refused");

  EXPECT_EQ(dialError(d, "127.0.0.1"), "mux: dial 127.0.0.1: address 127.0.0.1: missing port in address");
  EXPECT_EQ(dialError(d, "::1:80"), "mux: dial ::1:80: address ::1:80: too many colons in address");
  // Bracketed IPv6 literals reach the connect (refused or unreachable,
  // depending on the host's IPv6 setup).
  EXPECT_NE(dialError(d, "[::1]:" + std::to_string(ntohs(sa.sin_port))).find("dial tcp [::1]:"), std::string::npos);
}

TEST(TCPDial, ContextBoundsTheDial) {
  YamuxPeer stall({"-stall"});
  mux::TCPDialer d{stall.tls()};

  auto t0 = ctx::Clock::now();
  auto deadline = ctx::withTimeout(ctx::background(), 200ms);
  auto err = errs::capture([&] { d.Dial(deadline, stall.addr()); });
  EXPECT_TRUE(errs::is(err, ctx::DeadlineExceeded));
  EXPECT_EQ(err.message(), "mux: tls handshake with " + stall.addr() + ": context deadline exceeded");
  // A loose bound: it shows that the dial returned, without failing on a slow machine.
  EXPECT_LT(ctx::Clock::now() - t0, 20s);  // the peer would stall for ever

  auto cancel = ctx::withCancel(ctx::background());
  auto pending = std::async(std::launch::async, [&] { return errs::capture([&] { d.Dial(cancel, stall.addr()); }); });
  // Gives the dial time to get under way. Only the error kind is checked afterwards, so the test
  // does not depend on the phase in which the cancel lands.
  std::this_thread::sleep_for(50ms);
  cancel.cancel();
  EXPECT_TRUE(errs::is(pending.get(), ctx::Canceled));

  // An ended context stops the dial before any connection is made.
  EXPECT_EQ(dialError(d, stall.addr(), cancel), "mux: dial " + stall.addr() + ": context canceled");
}

}  // namespace

namespace {

TEST(TCPDial, ContextBoundsTheConnect) {
  // A listener that never accepts: once its queue is full, further SYNs go
  // unanswered and a connect hangs.
  int ln = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(ln, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(ln, 0), 0);
  getsockname(ln, reinterpret_cast<sockaddr*>(&sa), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; i++) {
    // Non-blocking, because the connects that find the queue full would otherwise hang here. The
    // descriptors stay open until the dial has returned, since they keep the queue occupied.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);

  YamuxPeer peer;  // only for its CA: the handshake is never reached
  mux::TCPDialer d{peer.tls()};
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  auto t0 = ctx::Clock::now();
  auto err = errs::capture([&] { d.Dial(ctx::withTimeout(ctx::background(), 300ms), addr); });
  EXPECT_LT(ctx::Clock::now() - t0, 20s);
  EXPECT_TRUE(errs::is(err, ctx::DeadlineExceeded)) << err.message();
  // The "mux: dial" prefix shows that time ran out in the connect; a handshake timeout reads "mux:
  // tls handshake with".
  EXPECT_EQ(err.message(), "mux: dial " + addr + ": context deadline exceeded");
  for (int fd : fillers) close(fd);
  close(ln);
}

}  // namespace
