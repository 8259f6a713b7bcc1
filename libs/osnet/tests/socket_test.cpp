// Dialing and binding: the texts a failure reads as, and who ends a dial.
#include <netinet/in.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "osnet/errors.h"
#include "osnet/socket.h"
#include "stream/stream.h"

namespace {

using namespace std::chrono_literals;

// An empty error means that f returned normally, so comparing its message with an expected text
// also catches a call that should have failed.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error();
  }
  return {};
}

TEST(Socket, DialConnectsAndNamesTheRefusedAddress) {
  osnet::Addr bound;
  // Port 0 lets the kernel pick a free port, and bound reports which, so the test does not depend
  // on a fixed one.
  int ln = osnet::bindSocket("tcp", "127.0.0.1:0", SOCK_STREAM, bound);
  std::string where = bound.String();
  // Succeeds without an accept, as the kernel completes the handshake for a listening socket by
  // itself.
  int fd = osnet::dialTCP(ctx::background(), where);
  EXPECT_EQ(osnet::peerAddrOf(fd).String(), where);
  ::close(fd);
  ::close(ln);
  // Nobody listens there any more.
  errs::Error e = failureOf([&] { osnet::dialTCP(ctx::background(), where); });
  EXPECT_EQ(e.message(), "dial tcp " + where + ": connect: connection refused");
  // The doubled colon is right: the first belongs to the address as given, the second introduces
  // the reason.
  EXPECT_EQ(failureOf([&] { osnet::dialTCP(ctx::background(), "127.0.0.1:"); }).message(),
            "address 127.0.0.1:: missing port in address");
}

TEST(Socket, EndedContextIsReportedAsItIs) {
  auto c = ctx::withCancel(ctx::background());
  c.cancel();
  // Port 9 is never contacted, because the dial checks its context before it parses the address.
  EXPECT_TRUE(errs::is(failureOf([&] { osnet::dialTCP(c, "127.0.0.1:9"); }), ctx::Canceled));
}

TEST(Socket, BindErrorsReadAsListenErrors) {
  osnet::Addr bound;
  int fd = osnet::bindSocket("udp", ":0", SOCK_DGRAM, bound);
  EXPECT_NE(bound.String().find(':'), std::string::npos);
  ::close(fd);
  errs::Error e = failureOf([&] { osnet::bindSocket("tcp", "127.0.0.1", SOCK_STREAM, bound); });
  EXPECT_EQ(e.message(), "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
  for (const char* addr : {"127.0.0.1:65536", "127.0.0.1: 80"}) {
    std::string port = std::string(addr).substr(10);
    e = failureOf([&] { osnet::bindSocket("udp", addr, SOCK_DGRAM, bound); });
    EXPECT_EQ(e.message(), std::string("listen udp ") + addr + ": address " + port + ": invalid port");
    // The check made ahead of binding must give exactly the text that binding itself would.
    EXPECT_EQ(failureOf([&] { osnet::checkListenAddr("udp", addr); }).message(), e.message());
  }
  int a = osnet::bindSocket("tcp", "127.0.0.1:0", SOCK_STREAM, bound);
  // SO_REUSEADDR is set on both sockets, yet a port with a live listener stays refused.
  e = failureOf([&] { osnet::bindSocket("tcp", bound.String(), SOCK_STREAM, bound); });
  EXPECT_NE(e.message().find("bind: address already in use"), std::string::npos) << e.message();
  ::close(a);
}

TEST(Socket, ErrnoMapsToStreamFailures) {
  // Both errno values become the same stream failure, so callers can test for a lost connection
  // without knowing whether a read or a write met it.
  EXPECT_TRUE(errs::is(osnet::netError("read tcp a->b", ECONNRESET), stream::ErrReset));
  EXPECT_TRUE(errs::is(osnet::netError("write tcp a->b", EPIPE), stream::ErrReset));
  // The mapping keeps the system's own wording in the message.
  EXPECT_EQ(osnet::netError("read tcp a->b", ECONNRESET).message(), "read tcp a->b: connection reset by peer");
  EXPECT_TRUE(errs::is(osnet::timeoutError("x"), stream::ErrTimeout));
  EXPECT_TRUE(errs::is(osnet::closedError("x"), stream::ErrClosed));
}

}  // namespace
