/*
 * Runs real handshakes between ClientSession and a test server, then compares the client's error
 * text with the exact wording expected. handshake() joins the two over a socket pair, with the
 * server on its own thread, and returns what both sides saw. The fixture makes one CA for the
 * whole suite, and its certificate is the sole root in the configs cfg() builds. Tests vary the
 * leaf, the server's options or the config, and the last one needs no server because the
 * constructor already throws.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "testpki.h"
#include "tlsutil/gnutls_client.h"

namespace {

using tlsutil::Config;

// The client's peerChain is filled only when its handshake completed.
struct Outcome {
  std::string clientErr;  // empty on success
  testpki::ServerResult server;
  std::vector<std::string> peerChain;
};

// One client handshake against serveOnce over a socket pair.
Outcome handshake(const Config& cfg, const testpki::KeyPair& leaf, const testpki::ServerOptions& sopts = {}) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  // Each side waits for the other, so the server needs its own thread. It borrows leaf and sopts
  // by reference, which holds because server.get() is reached before this function returns.
  auto server = std::async(std::launch::async, [&, fd = fds[1]] { return testpki::serveOnce(fd, leaf, sopts); });
  Outcome out;
  {
    // GNUTLS_NO_SIGNAL keeps a write to a socket the server has already closed from raising
    // SIGPIPE and ending the test program.
    tlsutil::ClientSession cs(cfg, {"", GNUTLS_NO_SIGNAL});
    gnutls_transport_set_int(cs.get(), fds[0]);
    int rc;
    // Codes that are not fatal, such as a warning alert, only mean that the handshake must be
    // called again.
    do {
      rc = gnutls_handshake(cs.get());
    } while (rc < 0 && !gnutls_error_is_fatal(rc));
    errs::Error err;
    if (rc < 0) {
      err = cs.handshakeError(rc);
    } else {
      err = errs::capture([&] { cs.confirmVerified(); });
      out.peerChain = tlsutil::peerCertificates(cs.get());
      if (!err) {
        // In TLS 1.3 the client finishes before the server has read its last message, so a reply
        // shows that the server completed as well.
        gnutls_record_send(cs.get(), "ping", 4);
        char buf[8];
        ssize_t n = gnutls_record_recv(cs.get(), buf, sizeof buf);
        if (n != 4) err = errs::New("echo failed");
      }
    }
    out.clientErr = err.message();
    ::shutdown(fds[0], SHUT_RDWR);
  }
  ::close(fds[0]);
  out.server = server.get();
  return out;
}

class Handshake : public ::testing::Test {
protected:
  // Shared by the suite so that the CA key is generated once.
  static void SetUpTestSuite() {
    ca = new testpki::KeyPair(testpki::makeCA("Test Root"));
    roots = tlsutil::PoolFromPEM(ca->certPEM);
  }
  static void TearDownTestSuite() { delete ca; }
  static Config cfg(std::string name) { return Config{roots, std::move(name), {}, tlsutil::Version::TLS13}; }

  static testpki::KeyPair* ca;
  static std::shared_ptr<const tlsutil::CertPool> roots;
};
testpki::KeyPair* Handshake::ca = nullptr;
std::shared_ptr<const tlsutil::CertPool> Handshake::roots;

TEST_F(Handshake, ServerNameChecks) {
  auto leaf = testpki::makeLeaf(*ca, {"console.example", "*.tunnel.example"}, {"127.0.0.1", "::1"});
  // Holds the address as a DNS name, which must not count as an IP SAN.
  auto dnsOnly = testpki::makeLeaf(*ca, {"127.0.0.1"}, {});
  auto ipOnly = testpki::makeLeaf(*ca, {}, {"10.0.0.1"});
  struct Case {
    const testpki::KeyPair* leaf;
    std::string name;
    std::string err;  // empty: accepted
    std::string sni;
  } cases[] = {
      {&leaf, "console.example", "", "console.example"},
      {&leaf, "CONSOLE.Example.", "", "CONSOLE.Example"},
      {&leaf, "a.tunnel.example", "", "a.tunnel.example"},
      {&leaf, "a.b.tunnel.example", "x509: certificate is valid for console.example, *.tunnel.example, not a.b.tunnel.example", ""},
      {&leaf, "tunnel.example", "x509: certificate is valid for console.example, *.tunnel.example, not tunnel.example", ""},
      {&leaf, "other.example", "x509: certificate is valid for console.example, *.tunnel.example, not other.example", ""},
      {&leaf, "127.0.0.1", "", ""},
      {&leaf, "::1", "", ""},
      {&leaf, "[::1]", "", ""},
      {&leaf, "127.0.0.2", "x509: certificate is valid for 127.0.0.1, ::1, not 127.0.0.2", ""},
      {&dnsOnly, "127.0.0.1", "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs", ""},
      {&ipOnly, "console.example", "x509: certificate is not valid for any names, but wanted to match console.example", ""},
  };
  // Accepted names must also show the expected SNI and the leaf's exact DER bytes; refused ones
  // must leave the server with a failed handshake, not just an error on the client.
  for (const auto& c : cases) {
    auto out = handshake(cfg(c.name), *c.leaf);
    EXPECT_EQ(out.clientErr, c.err) << c.name;
    if (c.err.empty()) {
      // IP literals are never sent as SNI.
      EXPECT_EQ(out.server.sni, c.sni) << c.name;
      ASSERT_EQ(out.peerChain.size(), 1u);
      EXPECT_EQ(out.peerChain[0], c.leaf->certDER);
    } else {
      EXPECT_LT(out.server.handshakeCode, 0) << "server saw a completed handshake for " << c.name;
    }
  }
}

// The name matches, so the signer missing from the roots is the one reason to refuse.
TEST_F(Handshake, UnknownAuthorityIsRefused) {
  auto otherCA = testpki::makeCA("Other Root");
  auto leaf = testpki::makeLeaf(otherCA, {"console.example"}, {});
  auto out = handshake(cfg("console.example"), leaf);
  EXPECT_EQ(out.clientErr, "x509: certificate signed by unknown authority");
  EXPECT_LT(out.server.handshakeCode, 0);
}

TEST_F(Handshake, MinimumVersion) {
  auto leaf = testpki::makeLeaf(*ca, {"console.example"}, {});
  testpki::ServerOptions tls12{"NORMAL:-VERS-ALL:+VERS-TLS1.2", {}};
  auto refused = handshake(cfg("console.example"), leaf, tls12);
  // The server speaks TLS 1.2 alone and the client offers 1.3 alone, so it is the server that
  // gives up, and its alert reaches the client through handshakeError.
  EXPECT_EQ(refused.clientErr, "remote error: tls: handshake failure");
  EXPECT_LT(refused.server.handshakeCode, 0);

  auto c = cfg("console.example");
  // Lowering the minimum adds 1.2 to the offer, and the same server is now accepted.
  c.minVersion = tlsutil::Version::TLS12;
  EXPECT_EQ(handshake(c, leaf, tls12).clientErr, "");
}

TEST_F(Handshake, ApplicationProtocolMustBeChosen) {
  auto leaf = testpki::makeLeaf(*ca, {"console.example"}, {});
  auto c = cfg("console.example");
  c.nextProtos = {"halvane-mux"};
  // The server's first choice is not offered by the client, so the shared second one is picked.
  auto ok = handshake(c, leaf, {"NORMAL", {"other", "halvane-mux"}});
  EXPECT_EQ(ok.clientErr, "");
  EXPECT_EQ(ok.server.alpn, "halvane-mux");

  // A server without ALPN completes no agreement, and verifyPeer turns that into the error
  // although certificate and name are good.
  auto none = handshake(c, leaf, {"NORMAL", {}});
  EXPECT_EQ(none.clientErr, "tls: server selected none of the offered application protocols (halvane-mux)");

  // Without protocols in the config nothing is offered.
  auto plain = handshake(cfg("console.example"), leaf, {"NORMAL", {"halvane-mux"}});
  EXPECT_EQ(plain.clientErr, "");
  EXPECT_EQ(plain.server.alpn, "");
}

TEST_F(Handshake, UnusableConfigsAreRefusedUpFront) {
  // Constructing the session is enough to get the error; no socket is involved.
  auto err = [](const Config& c) {
    return errs::capture([&] { tlsutil::ClientSession cs(c); }).message();
  };
  EXPECT_EQ(err(Config{nullptr, "console.example", {}, tlsutil::Version::TLS13}), "tlsutil: TLS config has no root certificates");
  EXPECT_EQ(err(Config{std::make_shared<tlsutil::CertPool>(), "console.example", {}, tlsutil::Version::TLS13}),
            "tlsutil: TLS config has no root certificates");
  EXPECT_EQ(err(cfg("")), "tlsutil: TLS config has no server name");
  auto bad = cfg("console.example");
  // An empty protocol name passes the root and server name checks and fails later, when the ALPN
  // list is built.
  bad.nextProtos = {""};
  EXPECT_EQ(err(bad), "tlsutil: invalid ALPN protocol \"\"");
}

}  // namespace
