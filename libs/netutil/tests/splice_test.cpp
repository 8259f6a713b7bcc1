#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "netutil/socket.h"
#include "netutil/splice.h"
#include "pipe.h"

namespace {

using namespace std::chrono_literals;
using nettest::pipePair;

// client <-> a ==Splice== b <-> remote
TEST(Splice, HalfClosesEachWayThenClosesBoth) {
  auto [client, a] = pipePair();
  auto [b, remote] = pipePair();
  auto done = std::async(std::launch::async, [a = a, b = b] { netutil::Splice(a, b); });

  client->write("ping");
  client->CloseWrite();
  EXPECT_EQ(remote->readAll(), "ping");  // ends: b was half-closed
  EXPECT_EQ(b->closeWrites, 1);
  EXPECT_EQ(b->closes, 0);

  // The other direction is still open.
  remote->write("pong");
  remote->write("!");
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  remote->CloseWrite();
  EXPECT_EQ(client->readAll(), "pong!");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a->closeWrites, 1);
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b->closes, 1);
}

TEST(Splice, ClosesADestinationThatCannotHalfClose) {
  auto [client, a] = pipePair(true);
  auto [b, remote] = pipePair(false);
  auto done = std::async(std::launch::async, [a = a, b = b] { netutil::Splice(a, b); });
  client->write("bye");
  client->CloseWrite();
  EXPECT_EQ(remote->readAll(), "bye");
  // With b closed entirely its direction ends too, and the client hears so.
  EXPECT_EQ(client->readAll(), "");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b->closeWrites, 0);
  EXPECT_EQ(b->closes, 2);  // in place of the half-close, then at the end
  EXPECT_EQ(a->closes, 1);
}

TEST(Splice, AFailedWriteEndsOnlyItsDirection) {
  auto [client, a] = pipePair();
  auto [b, remote] = pipePair();
  auto done = std::async(std::launch::async, [a = a, b = b] { netutil::Splice(a, b); });
  client->Close();  // the client goes away: its direction ends at once
  EXPECT_TRUE(remote->waitEOF(5s));
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  // The other direction ends when it next fails to deliver.
  remote->write("late");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b->closes, 1);
}

TEST(Splice, AFailureResetsBothEndsAndIsReported) {
  // client <-> a ==Splice== b <-> remote, all TCP; the remote side dies
  // with a reset in the middle of a transfer.
  ctx::Context c = ctx::withTimeout(ctx::background(), 20s);
  auto ln = netutil::TCPListener::listen("127.0.0.1:0");
  auto client = netutil::dialTCP(c, ln->addr());
  auto a = ln->accept(c);
  auto remote = netutil::dialTCP(c, ln->addr());
  auto b = ln->accept(c);
  auto done = std::async(std::launch::async, [a = a, b = b] { return netutil::Splice(a, b); });
  remote->Write(std::as_bytes(std::span("part", 4)));
  std::vector<std::byte> buf(16);
  EXPECT_EQ(client->Read(buf), 4u);
  remote->Abort();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  netutil::SpliceEnd end = done.get();
  EXPECT_TRUE(end);
  EXPECT_FALSE(end.atA);
  EXPECT_TRUE(errs::is(end.err, stream::ErrReset)) << end.err.message();
  // The client is told the transfer broke, not that it ended.
  errs::Error e = errs::capture([&] { client->Read(buf); });
  EXPECT_TRUE(errs::is(e, stream::ErrReset)) << e.message();
}

TEST(Splice, TwoTCPConnectionsOverLoopback) {
  ctx::Context c = ctx::withTimeout(ctx::background(), 20s);
  auto ln = netutil::TCPListener::listen("127.0.0.1:0");
  auto client = netutil::dialTCP(c, ln->addr());
  auto a = ln->accept(c);
  auto remote = netutil::dialTCP(c, ln->addr());
  auto b = ln->accept(c);
  auto done = std::async(std::launch::async, [a = a, b = b] { netutil::Splice(a, b); });

  std::string up(3 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& ch : up) ch = static_cast<char>(rng());
  auto readAll = [](netutil::TCPConn& conn) {
    std::string out;
    std::vector<std::byte> buf(64 * 1024);
    while (size_t n = conn.Read(buf)) out.append(reinterpret_cast<const char*>(buf.data()), n);
    return out;
  };
  auto sender = std::async(std::launch::async, [&] {
    client->Write(std::as_bytes(std::span(up)));
    client->CloseWrite();
  });
  EXPECT_EQ(readAll(*remote), up);
  sender.get();
  remote->Write(std::as_bytes(std::span("reply", 5)));
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  remote->CloseWrite();
  EXPECT_EQ(readAll(*client), "reply");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // Both relay ends are closed now.
  std::byte one[1];
  EXPECT_THROW(a->Read(one), errs::Failure);
  EXPECT_THROW(b->Read(one), errs::Failure);
}

}  // namespace
