#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "../src/tcp/tcp.h"
#include "testpki.h"

namespace {

using namespace std::chrono_literals;

// The reader takes in all the socket holds at once. A session ticket then
// arrives in the same read as the data behind it, and GnuTLS answers the
// ticket with "again": the data must still come out, not wait for the
// socket to say more (it never will, the server waits for us).
TEST(TLSConn, DataBehindASessionTicketIsNotLeftWaiting) {
  auto ca = testpki::makeCA("Test Root");
  auto leaf = testpki::makeLeaf(ca, {"console.test"}, {});
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::promise<void> echoed;
  testpki::ServerOptions opts;
  opts.ticketBeforeEcho = true;
  opts.echoed = [&] { echoed.set_value(); };
  auto server = std::async(std::launch::async, [&, fd = fds[1]] { return testpki::serveOnce(fd, leaf, opts); });

  tlsutil::Config cfg{tlsutil::PoolFromPEM(ca.certPEM), "console.test", {}, tlsutil::Version::TLS13};
  auto conn = mux::tcp::handshake(ctx::background(), fds[0], cfg);
  std::string ping = "ping";
  conn->write(std::as_bytes(std::span(ping)), ctx::Clock::now() + 30s);
  // Ticket and echo are both in the socket before the first read.
  ASSERT_EQ(echoed.get_future().wait_for(60s), std::future_status::ready);

  auto got = std::async(std::launch::async, [&] {
    std::byte buf[16];
    size_t n = conn->read(buf);
    return std::string(reinterpret_cast<const char*>(buf), n);
  });
  bool answered = got.wait_for(60s) == std::future_status::ready;
  conn->close();  // wakes a stuck read so that the test can end
  EXPECT_TRUE(answered) << "the echo stayed in the read-ahead";
  if (answered) {
    EXPECT_EQ(got.get(), "ping");
  }
  conn.reset();
  EXPECT_EQ(server.get().handshakeCode, 0);
}

}  // namespace
