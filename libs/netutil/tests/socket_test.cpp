/*
 * Exercises the TCP and UDP socket wrappers on real loopback sockets: addresses, half-close,
 * deadlines, cancellation, close and error texts. Listeners bind port 0 and the tests ask them for
 * the port the system chose, so no fixed port is needed. To test a blocked call, a test starts it
 * with std::async, sees that it is still waiting after 50ms, then interrupts it from the main
 * thread and inspects the error it ended with. The two-second waits bound how long an interruption
 * may take to show.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "netutil/socket.h"

namespace {

using namespace std::chrono_literals;

// Hands back the error f raised, or an empty Error, which tests as false, when it raised none.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error();
  }
  return {};
}

// A connected client and server. The members are initialized in declaration order and each needs
// the one before it; dialing can finish before accept is called because the system completes the
// handshake from the listen queue.
struct Pair {
  std::shared_ptr<netutil::TCPListener> ln = netutil::TCPListener::listen("127.0.0.1:0");
  std::shared_ptr<netutil::TCPConn> client = netutil::dialTCP(ctx::background(), ln->addr());
  std::shared_ptr<netutil::TCPConn> server = ln->accept(ctx::background());
};

TEST(Socket, TCPHalfCloseAndAddresses) {
  Pair p;
  EXPECT_EQ(p.client->RemoteAddr(), p.ln->addr());
  EXPECT_EQ(p.server->LocalAddr(), p.ln->addr());
  EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());
  p.client->Write(std::as_bytes(std::span("abc", 3)));
  p.client->CloseWrite();
  std::byte buf[16];
  // TCP keeps no message boundaries, so the three bytes may come in several reads; the loop adds
  // them up until Read returns 0 for the client's half-close.
  size_t got = 0;
  while (size_t n = p.server->Read(std::span(buf).subspan(got))) got += n;
  EXPECT_EQ(got, 3u);
  // The half-closed side still reads.
  p.server->Write(std::as_bytes(std::span("back", 4)));
  EXPECT_EQ(p.client->Read(buf), 4u);
  // After CloseWrite only the sending side is shut: the read above worked, but a write must fail.
  EXPECT_TRUE(failureOf([&] { p.client->Write(std::as_bytes(std::span("x", 1))); }));
}

TEST(Socket, DeadlinesAndCloseCutBlockedCalls) {
  Pair p;
  std::byte buf[16];
  // Nothing has been sent, so only the deadline can end this read.
  p.server->SetReadDeadline(ctx::Clock::now() + 30ms);
  errs::Error e = failureOf([&] { p.server->Read(buf); });
  EXPECT_TRUE(errs::is(e, stream::ErrTimeout)) << e.message();
  EXPECT_EQ(e.message(), "read tcp " + p.server->LocalAddr() + "->" + p.server->RemoteAddr() + ": i/o timeout");

  // A deadline moved while a read waits takes effect at once.
  p.server->SetReadDeadline(std::nullopt);
  // The deadline was cleared first; the expired one would end this read before it could block.
  auto reader = std::async(std::launch::async, [&] { return failureOf([&] { p.server->Read(buf); }); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  // A time already past must wake the waiting read, not just affect the next one.
  p.server->SetReadDeadline(ctx::Clock::now() - 1s);
  // Asserted rather than expected, because get() would block on a read that never ended.
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(errs::is(reader.get(), stream::ErrTimeout));

  // Close from another thread ends a blocked read as a close.
  p.server->SetReadDeadline(std::nullopt);
  reader = std::async(std::launch::async, [&] { return failureOf([&] { p.server->Read(buf); }); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  p.server->Close();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(errs::is(reader.get(), stream::ErrClosed));
  EXPECT_EQ(p.client->Read(buf), 0u);  // the peer sees the connection end

  // A blocked write (nobody reading) is cut by its deadline.
  Pair q;
  // The deadline is a fixed moment, not an allowance for each call, so it covers the whole loop of
  // writes below.
  q.client->SetWriteDeadline(ctx::Clock::now() + 100ms);
  std::vector<std::byte> chunk(1 << 20);
  e = failureOf([&] {
    // Early writes may succeed while the socket buffers take the data; once these are full a write
    // blocks, and only the exception leaves the loop.
    for (;;) q.client->Write(chunk);
  });
  EXPECT_TRUE(errs::is(e, stream::ErrTimeout)) << e.message();
}

TEST(Socket, ListenerAcceptEndsWithContextOrClose) {
  auto ln = netutil::TCPListener::listen("127.0.0.1:0");
  ctx::Context c = ctx::withCancel(ctx::background());
  auto acc = std::async(std::launch::async, [&] { return failureOf([&] { ln->accept(c); }); });
  EXPECT_EQ(acc.wait_for(50ms), std::future_status::timeout);
  c.cancel();
  ASSERT_EQ(acc.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(errs::is(acc.get(), ctx::Canceled));

  // The same listener is used again: a cancelled accept ends that call without closing the
  // listener.
  acc = std::async(std::launch::async, [&] { return failureOf([&] { ln->accept(ctx::background()); }); });
  EXPECT_EQ(acc.wait_for(50ms), std::future_status::timeout);
  ln->Close();
  ASSERT_EQ(acc.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(errs::is(acc.get(), stream::ErrClosed));
}

TEST(Socket, ListenErrorsNameTheAddress) {
  auto ln = netutil::TCPListener::listen("127.0.0.1:0");
  // ln still holds its port, so binding the same address a second time must fail.
  errs::Error e = failureOf([&] { netutil::TCPListener::listen(ln->addr()); });
  EXPECT_EQ(e.message(), "listen tcp " + ln->addr() + ": bind: address already in use");
  auto u = netutil::UDPSocket::listen("127.0.0.1:0");
  e = failureOf([&] { netutil::UDPSocket::listen(u->localAddr()); });
  EXPECT_EQ(e.message(), "listen udp " + u->localAddr() + ": bind: address already in use");
  e = failureOf([&] { netutil::TCPListener::listen("127.0.0.1"); });
  EXPECT_EQ(e.message(), "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

TEST(Socket, UDPExchangeDeadlineAndClose) {
  auto a = netutil::UDPSocket::listen("127.0.0.1:0");
  auto b = netutil::UDPSocket::listen("127.0.0.1:0");
  // An empty datagram is a message of its own: the first readFrom below returns 0 for it, which
  // does not mean the end of anything.
  a->writeTo(std::as_bytes(std::span("", 0)), b->boundAddr());
  a->writeTo(std::as_bytes(std::span("dgram", 5)), b->boundAddr());
  std::vector<std::byte> buf(65535);
  netutil::Addr from;
  EXPECT_EQ(b->readFrom(buf, from), 0u);
  EXPECT_EQ(b->readFrom(buf, from), 5u);
  EXPECT_EQ(from.String(), a->localAddr());

  b->setReadDeadline(ctx::Clock::now() + 20ms);
  EXPECT_TRUE(errs::is(failureOf([&] { b->readFrom(buf, from); }), stream::ErrTimeout));
  // Without this the expired deadline would end the next read before Close could.
  b->setReadDeadline(std::nullopt);
  auto reader = std::async(std::launch::async, [&] { return failureOf([&] { b->readFrom(buf, from); }); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  b->Close();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  errs::Error e = reader.get();
  EXPECT_TRUE(errs::is(e, stream::ErrClosed));
  // localAddr() must still give the address after Close, as the expected text is built from it.
  EXPECT_EQ(e.message(), "read udp " + b->localAddr() + ": use of closed network connection");
}

TEST(Socket, IPv6AddressText) {
  std::shared_ptr<netutil::UDPSocket> s;
  try {
    // Any failure to bind here is taken as a host without IPv6 loopback, and the test is skipped.
    s = netutil::UDPSocket::listen("[::1]:0");
  } catch (const errs::Failure&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  // The brackets keep the address's own colons apart from the one before the port, which varies
  // from run to run and is not compared.
  EXPECT_TRUE(s->localAddr().starts_with("[::1]:")) << s->localAddr();
}

}  // namespace
