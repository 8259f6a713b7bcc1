// Dialing the QUIC carrier: handshake, certificate and ALPN rules, address
// and context failures, the shared transport and the session's end.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "quic_peer.h"

using namespace std::chrono_literals;
using muxtest::QuicPeer;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Gives the error a dial raised, or an empty one on success, in which case the new session is
// dropped at once.
errs::Error dialError(const mux::QUICDialer& d, const std::string& addr,
                      const ctx::Context& c = ctx::background()) {
  return errs::capture([&] { d.Dial(c, addr); });
}

// A UDP port where a bound socket receives everything and answers nothing.
struct BlackHole {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  // Binds to port 0 so that the kernel picks a free one, then reads the number back with
  // getsockname. The socket is never read, so datagrams sent to it get no reply.
  BlackHole() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BlackHole() { close(fd); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
};

// The plain successful case, over a socket of the dialer's own as no transport is passed. The peer
// takes the first line as a command: after "echo" it sends back what follows, here the 11 bytes of
// "hello, peer".
TEST(QuicDial, HandshakeAndEcho) {
  QuicPeer peer;
  auto sess = mux::QUICDialer{peer.tls(), nullptr}.Dial(ctx::background(), peer.addr());
  EXPECT_EQ(sess->RemoteAddr(), peer.addr());
  EXPECT_FALSE(sess->done().done());
  ASSERT_EQ(sess->PeerCertificates().size(), 1u);

  auto s = sess->OpenStream(ctx::background());
  EXPECT_EQ(s->RemoteAddr(), peer.addr());
  EXPECT_THAT(s->LocalAddr(), StartsWith("127.0.0.1:"));
  muxtest::writeStr(*s, "echo\nhello, peer");
  EXPECT_EQ(muxtest::readN(*s, 11), "hello, peer");
  s->Close();
  sess->Close();
}

TEST(QuicDial, ServerNameFromAddressIsCheckedAgainstIPAddresses) {
  QuicPeer peer;
  // No server name: the host of the address (an IP literal) is verified
  // against the certificate's IP addresses.
  errs::Error ok = dialError({peer.tls(""), nullptr}, peer.addr());
  EXPECT_FALSE(ok) << ok.message();

  QuicPeer wrong({"-mode", "wrongname"});
  errs::Error e = dialError({wrong.tls(""), nullptr}, wrong.addr());
  EXPECT_EQ(e.message(), "mux: quic dial " + wrong.addr() +
                             ": x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs");
}

// Each case breaks one thing: the roots come from another peer's CA, the client asks for a name
// the certificate lacks, or the server presents a certificate for a different name. The whole
// message is compared, so the address prefix and the cause are both fixed by this test.
TEST(QuicDial, CertificateFailures) {
  QuicPeer peer;
  QuicPeer other;        // a different throwaway CA
  QuicPeer wrongName({"-mode", "wrongname"});
  struct Case {
    const char* name;
    tlsutil::Config cfg;
    std::string addr;
    std::string cause;
  } cases[] = {
      {"untrusted CA", other.tls(), peer.addr(), "x509: certificate signed by unknown authority"},
      {"name not in certificate", peer.tls("elsewhere.test"), peer.addr(),
       "x509: certificate is valid for console.test, not elsewhere.test"},
      {"certificate for another name", wrongName.tls(), wrongName.addr(),
       "x509: certificate is valid for other.test, not console.test"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dialError({c.cfg, nullptr}, c.addr).message(), "mux: quic dial " + c.addr + ": " + c.cause);
  }
}

TEST(QuicDial, ALPNIsAddedOnlyWhenNoneIsNamed) {
  QuicPeer peer;
  tlsutil::Config own = peer.tls();
  own.nextProtos = {"other-proto"};
  // The configuration's own protocols are kept, so the server (which only
  // speaks ours) refuses.
  errs::Error e = dialError({own, nullptr}, peer.addr());
  EXPECT_THAT(e.message(), StartsWith("mux: quic dial " + peer.addr() + ": "));
  EXPECT_THAT(e.message(), HasSubstr("no_application_protocol"));
  // The dialer must not write its own ALPN value back into the caller's configuration.
  EXPECT_EQ(own.nextProtos, std::vector<std::string>{"other-proto"});

  // One shared protocol is enough: the list still starts with a name the server does not speak,
  // yet the handshake succeeds.
  own.nextProtos = {"other-proto", mux::kALPN};
  e = dialError({own, nullptr}, peer.addr());
  EXPECT_FALSE(e) << e.message();

  // The client offers the carrier's ALPN value here, so this failure comes from the peer's side of
  // the negotiation. A session without an agreed protocol must not be returned.
  QuicPeer noALPN({"-mode", "noalpn"});
  e = dialError({noALPN.tls(), nullptr}, noALPN.addr());
  EXPECT_THAT(e.message(), HasSubstr("no_application_protocol"));
}

// These dials fail before any peer is needed. A missing TLS configuration is reported without the
// address, while later failures carry it. Dialing through the transport directly names the resolve
// step instead of the dial.
TEST(QuicDial, ConfigurationAndAddressErrors) {
  EXPECT_EQ(dialError({}, "127.0.0.1:1").message(), "mux: QUICDialer requires a TLS config");

  tlsutil::Config cfg;
  EXPECT_THAT(dialError({cfg, nullptr}, "127.0.0.1:1").message(),
              StartsWith("mux: quic dial 127.0.0.1:1: tlsutil: "));
  EXPECT_THAT(dialError({cfg, nullptr}, "no-port").message(), StartsWith("mux: quic dial no-port: "));

  auto tr = mux::PeerTransport::listen("127.0.0.1:0");
  errs::Error e = errs::capture([&] { tr->Dial(ctx::background(), "no-port", cfg); });
  EXPECT_THAT(e.message(), StartsWith("mux: resolve no-port: "));
}

// On loopback the kernel answers a datagram to an unbound UDP port with an error, which the dialer
// must pick up at once instead of retransmitting until its time runs out.
TEST(QuicDial, RefusedPortFailsAtOnce) {
  int port;
  {
    BlackHole gone;  // bound, then closed: nobody listens there afterwards
    port = gone.port;
  }
  QuicPeer peer;  // for a valid configuration
  auto start = std::chrono::steady_clock::now();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  errs::Error e = dialError({peer.tls(), nullptr}, addr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // well before the handshake would time out
  EXPECT_THAT(e.message(), StartsWith("mux: quic dial " + addr + ": "));
  EXPECT_THAT(e.message(), HasSubstr("refused"));
}

// The context's error must stay recognisable through errs::is although the dial wraps it in the
// address prefix. The lower bound of 250ms leaves some slack under the 300ms limit and shows that
// the dial really waited.
TEST(QuicDial, ContextEndsDuringHandshake) {
  QuicPeer peer;
  BlackHole hole;
  auto start = std::chrono::steady_clock::now();
  ctx::Context c = ctx::withTimeout(ctx::background(), 300ms);
  errs::Error e = dialError({peer.tls(), nullptr}, hole.addr(), c);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(errs::is(e, ctx::DeadlineExceeded));
  EXPECT_EQ(e.message(), "mux: quic dial " + hole.addr() + ": context deadline exceeded");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 8s);  // well before the handshake would time out

  ctx::Context cancelled = ctx::withCancel(ctx::background());
  cancelled.cancel();
  // This peer would answer, so only the context that ended beforehand can make the dial fail.
  EXPECT_TRUE(errs::is(dialError({peer.tls(), nullptr}, peer.addr(), cancelled), ctx::Canceled));
}

// Three sessions share one UDP socket, and s1 and s3 even go to the same peer, so addresses alone
// cannot tell their packets apart. Each stream sends a different text, which would expose data
// delivered to the wrong session.
TEST(QuicDial, SharedTransportCarriesSeveralSessions) {
  QuicPeer a, b;
  auto tr = mux::PeerTransport::listen("127.0.0.1:0");
  EXPECT_THAT(tr->LocalAddr(), StartsWith("127.0.0.1:"));
  auto s1 = mux::QUICDialer{a.tls(), tr}.Dial(ctx::background(), a.addr());
  auto s2 = tr->Dial(ctx::background(), b.addr(), b.tls());
  auto s3 = tr->Dial(ctx::background(), a.addr(), a.tls());
  int i = 0;
  for (auto* sess : {s1.get(), s2.get(), s3.get()}) {
    auto s = sess->OpenStream(ctx::background());
    EXPECT_EQ(s->LocalAddr(), tr->LocalAddr());
    std::string msg = "session " + std::to_string(i++);
    muxtest::writeStr(*s, "echo\n" + msg);
    EXPECT_EQ(muxtest::readN(*s, msg.size()), msg);
  }
  // Closing one session leaves the others working.
  s1->Close();
  // s3 has both the socket and the peer in common with the closed s1, which makes it the session
  // most likely to suffer.
  auto s = s3->OpenStream(ctx::background());
  muxtest::writeStr(*s, "echo\nstill here");
  EXPECT_EQ(muxtest::readN(*s, 10), "still here");
}

// Two streams are used: closer makes the peer end the connection, while idle has nothing to read
// and shows what happens to a stream that was merely open.
TEST(QuicSession, PeerClosingTheConnectionEndsDone) {
  QuicPeer peer;
  auto sess = mux::QUICDialer{peer.tls(), nullptr}.Dial(ctx::background(), peer.addr());
  auto idle = sess->OpenStream(ctx::background());
  muxtest::writeStr(*idle, "echo\n");
  auto closer = sess->OpenStream(ctx::background());
  muxtest::writeStr(*closer, "closeconn\n");

  // Derived from the session's own context, so the wait ends when the session does or after 5s.
  // The assertion that follows tells the two apart.
  ctx::Context waited = ctx::withTimeout(sess->done(), 5s);
  waited.wait();
  ASSERT_TRUE(sess->done().done());
  EXPECT_EQ(sess->done().err().message(), "quic: connection closed by peer: application error 42: bye");

  // An open stream reports a reset, whereas opening a new one reports the peer's reason for
  // closing.
  errs::Error e = errs::capture([&] { muxtest::readN(*idle, 1); });
  EXPECT_TRUE(errs::is(e, mux::ErrReset)) << e.message();
  e = errs::capture([&] { sess->OpenStream(ctx::background()); });
  EXPECT_THAT(e.message(), HasSubstr("application error 42"));
}

// A local close, unlike one by the peer, shows up as ErrClosed everywhere: in a pending read, in
// done() and in later opens.
TEST(QuicSession, CloseEndsSessionAndStreams) {
  QuicPeer peer;
  auto sess = mux::QUICDialer{peer.tls(), nullptr}.Dial(ctx::background(), peer.addr());
  auto s = sess->OpenStream(ctx::background());
  muxtest::writeStr(*s, "echo\n");

  std::thread reader([&] {
    errs::Error e = errs::capture([&] { muxtest::readN(*s, 1); });
    EXPECT_TRUE(errs::is(e, mux::ErrClosed)) << e.message();
  });
  // Gives the reader time to block in its read, so that Close has a waiting thread to wake. If
  // Close failed to wake it, join would hang.
  std::this_thread::sleep_for(50ms);
  sess->Close();
  reader.join();
  EXPECT_TRUE(sess->done().done());
  EXPECT_TRUE(errs::is(sess->done().err(), mux::ErrClosed));
  EXPECT_TRUE(errs::is(errs::capture([&] { sess->OpenStream(ctx::background()); }), mux::ErrClosed));
  sess->Close();  // twice is harmless
}

}  // namespace
