#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../src/frame.h"
#include "pipe.h"
#include "testkit/wait.h"
#include "yamux/session.h"

namespace {

using namespace std::chrono_literals;
namespace wire = yamux::wire;

std::span<const std::byte> bytes(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

std::string readAll(stream::Stream& s) {
  std::string out;
  std::byte buf[4096];
  while (size_t n = s.Read(buf)) out.append(reinterpret_cast<const char*>(buf), n);
  return out;
}

template <class F>
errs::Error failure(F&& f) {
  return errs::capture(std::forward<F>(f));
}

// The test's side of the connection: frames read and written by hand.
class RawPeer {
public:
  explicit RawPeer(std::unique_ptr<yamux::Conn> c) : c_(std::move(c)) {}

  void send(wire::Header h, std::string_view payload = {}) {
    if (h.type == wire::Data) h.length = static_cast<uint32_t>(payload.size());
    std::vector<std::byte> buf(wire::kHeaderSize + payload.size());
    wire::encode(h, buf.data());
    if (!payload.empty()) std::memcpy(buf.data() + wire::kHeaderSize, payload.data(), payload.size());
    c_->write(buf, ctx::Clock::now() + 5s);
  }
  void data(uint32_t id, std::string_view payload, uint16_t flags = 0) { send({0, wire::Data, flags, id, 0}, payload); }
  void window(uint32_t id, uint16_t flags, uint32_t delta = 0) { send({0, wire::WindowUpdate, flags, id, delta}); }

  // The next frame; data payloads land in *payload.
  wire::Header next(std::string* payload = nullptr) {
    std::byte raw[wire::kHeaderSize];
    full(raw, sizeof raw);
    wire::Header h = wire::decode(raw);
    if (h.type == wire::Data) {
      std::string p(h.length, '\0');
      full(reinterpret_cast<std::byte*>(p.data()), p.size());
      if (payload) *payload = std::move(p);
    }
    return h;
  }

  // Whether the connection reached its end (the session hung up).
  bool atEOF() {
    std::byte b;
    try {
      return c_->read({&b, 1}) == 0;
    } catch (const errs::Failure&) {
      return true;
    }
  }

  yamux::Conn& conn() { return *c_; }

private:
  void full(std::byte* p, size_t n) {
    while (n > 0) {
      size_t k = c_->read({p, n});
      if (k == 0) throw std::runtime_error("peer: unexpected end of connection");
      p += k;
      n -= k;
    }
  }
  std::unique_ptr<yamux::Conn> c_;
};

struct Pair {
  std::shared_ptr<yamux::Session> session;
  std::unique_ptr<RawPeer> peer;
};

Pair start(yamux::Config cfg = {}, size_t capacity = 1 << 20) {
  cfg.enableKeepAlive = cfg.enableKeepAlive && cfg.keepAliveInterval < 15s;  // only when a test asks for it
  auto [a, b] = yamuxtest::pipe(capacity);
  return {yamux::client(std::move(a), cfg), std::make_unique<RawPeer>(std::move(b))};
}

void expectFrame(const wire::Header& h, uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
  EXPECT_EQ(h.type, type);
  EXPECT_EQ(h.flags, flags);
  EXPECT_EQ(h.streamID, id);
  EXPECT_EQ(h.length, length);
}

TEST(YamuxSession, OpenWriteCloseOnTheWire) {
  auto [s, peer] = start();
  auto st = s->open();
  EXPECT_EQ(st->id(), 1u);
  expectFrame(peer->next(), wire::WindowUpdate, wire::SYN, 1, 0);
  auto st3 = s->open();
  EXPECT_EQ(st3->id(), 3u);
  expectFrame(peer->next(), wire::WindowUpdate, wire::SYN, 3, 0);

  // Writing does not wait for the ACK.
  st->Write(bytes("hello"));
  std::string payload;
  expectFrame(peer->next(&payload), wire::Data, 0, 1, 5);
  EXPECT_EQ(payload, "hello");

  st->Close();
  expectFrame(peer->next(), wire::WindowUpdate, wire::FIN, 1, 0);
  EXPECT_TRUE(errs::is(failure([&] { st->Write(bytes("x")); }), stream::ErrClosed));

  // Half-close: the peer's data still arrives until its FIN.
  peer->window(1, wire::ACK);
  peer->data(1, "still ");
  peer->data(1, "here", wire::FIN);
  EXPECT_EQ(readAll(*st), "still here");
  EXPECT_EQ(s->numStreams(), 1u);  // stream 3 only

  // Dropping the last handle without Close still sends FIN.
  st3.reset();
  expectFrame(peer->next(), wire::WindowUpdate, wire::FIN, 3, 0);
  peer->window(3, wire::ACK | wire::FIN);
  peer->send({0, wire::Ping, wire::SYN, 0, 1});
  peer->next();  // the ping's answer: the FIN above was handled before it
  EXPECT_EQ(s->numStreams(), 0u);
}

TEST(YamuxSession, SenderNeverExceedsTheGrantedWindow) {
  auto [s, peer] = start();
  auto st = s->open();
  peer->next();
  const size_t total = wire::kInitialWindow + 1000;
  auto writer = std::async(std::launch::async, [&] { st->Write(std::vector<std::byte>(total, std::byte{'x'})); });

  size_t got = 0;
  while (got < wire::kInitialWindow) {
    std::string p;
    auto h = peer->next(&p);
    ASSERT_EQ(h.type, wire::Data);
    EXPECT_LE(h.length, 16384u);
    got += p.size();
  }
  EXPECT_EQ(got, wire::kInitialWindow);
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout) << "wrote past the window";

  peer->window(1, wire::ACK, 600);
  std::string p;
  expectFrame(peer->next(&p), wire::Data, 0, 1, 600);
  peer->window(1, 0, 5000);
  expectFrame(peer->next(&p), wire::Data, 0, 1, 400);
  writer.get();

  // A write deadline ends a write that waits for window.
  auto st2 = s->open();
  peer->next();
  st2->SetWriteDeadline(ctx::Clock::now() + 50ms);
  std::vector<std::byte> big(wire::kInitialWindow + 1);
  EXPECT_TRUE(errs::is(failure([&] { st2->Write(big); }), stream::ErrTimeout));
}

TEST(YamuxSession, ReceiveWindowIsToppedUpAfterHalfIsRead) {
  auto [s, peer] = start();
  auto st = s->open();
  peer->next();
  peer->window(1, wire::ACK);
  const std::string chunk(16384, 'd');
  for (int i = 0; i < 16; i++) peer->data(1, chunk);  // the whole window

  std::vector<std::byte> buf(16384);
  size_t read = 0;
  while (read < wire::kInitialWindow / 2 - 16384) read += st->Read(buf);
  // Nothing owed yet: the next frame the peer sees must be the update that
  // follows crossing the half mark.
  while (read < wire::kInitialWindow / 2) read += st->Read(buf);
  expectFrame(peer->next(), wire::WindowUpdate, 0, 1, wire::kInitialWindow / 2);

  // The window is back to half: sending past it kills the session.
  for (int i = 0; i < 8; i++) peer->data(1, chunk);
  peer->data(1, "x");
  auto h = peer->next();
  expectFrame(h, wire::GoAway, 0, 0, wire::GoAwayProtocolError);
  s->done().wait();
  EXPECT_TRUE(errs::is(s->done().err(), yamux::ErrProtocol));
  EXPECT_EQ(s->done().err().message(), "yamux: receive window exceeded on stream 1");
  // What arrived in time is still readable, then the breakage shows.
  while (read < wire::kInitialWindow + wire::kInitialWindow / 2) read += st->Read(buf);
  EXPECT_TRUE(errs::is(failure([&] { st->Read(buf); }), stream::ErrReset));
}

TEST(YamuxSession, ResetByPeerFailsBothDirectionsAfterBufferedData) {
  auto [s, peer] = start();
  auto st = s->open();
  peer->next();
  peer->data(1, "last words", wire::ACK);
  peer->window(1, wire::RST);
  std::byte buf[64];
  EXPECT_EQ(st->Read(buf), 10u);
  auto rerr = failure([&] { st->Read(buf); });
  EXPECT_TRUE(errs::is(rerr, stream::ErrReset));
  EXPECT_EQ(rerr.message(), "yamux: stream reset by peer");
  EXPECT_TRUE(errs::is(failure([&] { st->Write(bytes("x")); }), stream::ErrReset));
  EXPECT_EQ(s->numStreams(), 0u);
  // Frames for the forgotten stream are skipped, not misread.
  peer->data(1, "late");
  peer->send({0, wire::Ping, wire::SYN, 0, 77});
  expectFrame(peer->next(), wire::Ping, wire::ACK, 0, 77);
  EXPECT_FALSE(s->isClosed());
}

TEST(YamuxSession, GoAway) {
  {
    auto [s, peer] = start();
    auto st = s->open();
    peer->next();
    peer->send({0, wire::GoAway, 0, 0, wire::GoAwayNormal});
    // Existing streams carry on; new ones are refused.
    peer->data(1, "ok", wire::ACK);
    std::byte buf[8];
    EXPECT_EQ(st->Read(buf), 2u);
    EXPECT_TRUE(errs::is(failure([&] { s->open(); }), yamux::ErrRemoteGoAway));
    EXPECT_FALSE(s->isClosed());
  }
  struct Case {
    uint32_t code;
    const char* err;
  } cases[] = {
      {wire::GoAwayProtocolError, "yamux: peer reported a protocol error"},
      {wire::GoAwayInternalError, "yamux: peer reported an internal error"},
      {9, "yamux: unexpected go away code 9"},
  };
  for (const auto& c : cases) {
    auto [s, peer] = start();
    auto st = s->open();
    peer->next();
    peer->send({0, wire::GoAway, 0, 0, c.code});
    s->done().wait();
    EXPECT_EQ(s->done().err().message(), c.err);
    EXPECT_TRUE(errs::is(failure([&] { st->Write(bytes("x")); }), stream::ErrReset));
    EXPECT_TRUE(peer->atEOF());
  }
}

TEST(YamuxSession, ProtocolViolationsEndTheSession) {
  struct Case {
    std::string name;
    std::function<void(RawPeer&)> act;
    std::string err;
  } cases[] = {
      {"version", [](RawPeer& p) { p.send({1, wire::Ping, wire::SYN, 0, 1}); }, "yamux: invalid protocol version 1"},
      {"type", [](RawPeer& p) { p.send({0, 7, 0, 0, 0}); }, "yamux: invalid message type 7"},
      {"second FIN",
       [](RawPeer& p) {
         p.window(1, wire::ACK | wire::FIN);
         p.window(1, wire::FIN);
       },
       "yamux: second FIN on stream 1"},
      {"odd id from peer", [](RawPeer& p) { p.window(5, wire::SYN); },
       "yamux: peer opened stream 5 with an id that is not its own"},
      {"duplicate", [](RawPeer& p) {
         p.window(2, wire::SYN);
         p.window(2, wire::SYN);
       }, "yamux: duplicate stream 2"},
      {"window overflow", [](RawPeer& p) { p.window(1, wire::ACK, 0xFFFFFFF0u); }, "yamux: send window overflow on stream 1"},
  };
  for (auto& c : cases) {
    auto [s, peer] = start();
    auto st = s->open();
    peer->next();
    c.act(*peer);
    s->done().wait();
    EXPECT_EQ(s->done().err().message(), c.err) << c.name;
    EXPECT_TRUE(errs::is(s->done().err(), yamux::ErrProtocol)) << c.name;
    // The peer hears why before the connection ends.
    wire::Header h = peer->next();
    while (h.type != wire::GoAway) h = peer->next();
    EXPECT_EQ(h.length, wire::GoAwayProtocolError) << c.name;
  }
}

TEST(YamuxSession, PeerOpenedStreamsAndBacklog) {
  yamux::Config cfg;
  cfg.acceptBacklog = 2;
  auto [s, peer] = start(cfg);
  peer->window(2, wire::SYN);
  peer->data(2, "early");  // before accept: buffered
  peer->window(4, wire::SYN);
  peer->window(6, wire::SYN);  // beyond the backlog
  expectFrame(peer->next(), wire::WindowUpdate, wire::RST, 6, 0);

  auto st = s->accept(ctx::background());
  EXPECT_EQ(st->id(), 2u);
  expectFrame(peer->next(), wire::WindowUpdate, wire::ACK, 2, 0);
  std::byte buf[16];
  EXPECT_EQ(st->Read(buf), 5u);
  st->Write(bytes("r"));
  expectFrame(peer->next(), wire::Data, 0, 2, 1);
  EXPECT_EQ(s->accept(ctx::background())->id(), 4u);
  peer->next();

  // accept follows its context.
  auto c = ctx::withTimeout(ctx::background(), 30ms);
  EXPECT_TRUE(errs::is(failure([&] { s->accept(c); }), ctx::DeadlineExceeded));
}

TEST(YamuxSession, OpenWaitsWhileTooManySYNsAreUnanswered) {
  yamux::Config cfg;
  cfg.acceptBacklog = 2;
  auto [s, peer] = start(cfg);
  auto first = s->open();
  auto second = s->open();
  peer->next();
  peer->next();
  auto third = std::async(std::launch::async, [&] { return s->open(); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  peer->window(3, wire::ACK);
  EXPECT_EQ(third.get()->id(), 5u);
}

TEST(YamuxSession, OpenAndCloseTimeoutsResetTheStream) {
  // Each timer on a session of its own, the other one too long to matter:
  // the peer's answers in time must not race a short timer.
  {
    yamux::Config cfg;
    cfg.streamOpenTimeout = 80ms;
    auto [s, peer] = start(cfg);
    // The timer runs from the open: reading the SYN may come late on a
    // loaded machine, so only the time since the open is bounded below.
    auto t0 = ctx::Clock::now();
    auto unacked = s->open();
    peer->next();
    expectFrame(peer->next(), wire::WindowUpdate, wire::RST, 1, 0);
    EXPECT_GE(ctx::Clock::now() - t0, 80ms);
    auto err = failure([&] { unacked->Write(bytes("x")); });
    EXPECT_TRUE(errs::is(err, stream::ErrReset));
    EXPECT_EQ(err.message(), "yamux: stream open timed out: the peer never acknowledged it");
  }
  std::byte buf[4];
  {
    yamux::Config cfg;
    cfg.streamOpenTimeout = 1h;
    cfg.streamCloseTimeout = 80ms;
    auto [s, peer] = start(cfg);
    auto lingering = s->open();
    peer->next();
    peer->window(1, wire::ACK);
    lingering->Close();
    expectFrame(peer->next(), wire::WindowUpdate, wire::FIN, 1, 0);
    expectFrame(peer->next(), wire::WindowUpdate, wire::RST, 1, 0);
    EXPECT_TRUE(errs::is(failure([&] { lingering->Read(buf); }), stream::ErrReset));
    EXPECT_EQ(s->numStreams(), 0u);
  }
  // A stream the peer finishes in time is left alone: nothing fires once
  // the timers would have run out.
  yamux::Config cfg;
  cfg.streamOpenTimeout = 1s;
  cfg.streamCloseTimeout = 1s;
  auto [s, peer] = start(cfg);
  auto fine = s->open();
  peer->next();
  peer->window(1, wire::ACK);
  fine->Close();
  peer->next();
  peer->window(1, wire::FIN);
  ASSERT_TRUE(testkit::waitUntil([&] { return s->pendingTimers() == 0; }));
  EXPECT_EQ(fine->Read(buf), 0u);
  EXPECT_FALSE(s->isClosed());
}

TEST(YamuxSession, PingsAndKeepAlive) {
  {
    auto [s, peer] = start();
    peer->send({0, wire::Ping, wire::SYN, 0, 0xDEADBEEF});
    expectFrame(peer->next(), wire::Ping, wire::ACK, 0, 0xDEADBEEF);
    auto rtt = std::async(std::launch::async, [&] { return s->ping(); });
    auto h = peer->next();
    EXPECT_EQ(h.type, wire::Ping);
    EXPECT_EQ(h.flags, wire::SYN);
    peer->send({0, wire::Ping, wire::ACK, 0, h.length});
    EXPECT_GE(rtt.get().count(), 0);
  }
  yamux::Config cfg;
  cfg.keepAliveInterval = 30ms;
  cfg.connectionWriteTimeout = 2s;  // how long a ping's answer may take
  auto [s, peer] = start(cfg);
  // Answered keep-alives keep the session up...
  for (int i = 0; i < 3; i++) {
    auto h = peer->next();
    ASSERT_EQ(h.type, wire::Ping);
    ASSERT_EQ(h.flags, wire::SYN);
    peer->send({0, wire::Ping, wire::ACK, 0, h.length});
  }
  EXPECT_FALSE(s->isClosed());
  // ...an unanswered one ends it.
  peer->next();
  s->done().wait();
  EXPECT_TRUE(errs::is(s->done().err(), yamux::ErrKeepAliveTimeout));
}

TEST(YamuxSession, DeadlinesWakeBlockedCalls) {
  auto [s, peer] = start();
  auto st = s->open();
  peer->next();
  std::byte buf[4];
  st->SetReadDeadline(ctx::Clock::now() + 20ms);
  EXPECT_TRUE(errs::is(failure([&] { st->Read(buf); }), stream::ErrTimeout));
  // Moving the deadline while a read waits applies to that read.
  st->SetReadDeadline(std::nullopt);
  auto reader = std::async(std::launch::async, [&] { return failure([&] { st->Read(buf); }); });
  std::this_thread::sleep_for(30ms);
  st->SetReadDeadline(ctx::Clock::now());
  EXPECT_TRUE(errs::is(reader.get(), stream::ErrTimeout));
  // Clearing it makes the stream usable again.
  st->SetDeadline(std::nullopt);
  peer->data(1, "ok", wire::ACK);
  EXPECT_EQ(st->Read(buf), 2u);
}

TEST(YamuxSession, StalledConnectionWriteBreaksTheSession) {
  yamux::Config cfg;
  cfg.connectionWriteTimeout = 100ms;
  auto [s, peer] = start(cfg, 64 * 1024);  // the peer reads nothing below
  auto st = s->open();
  // More than the window and the send queue hold, so the Write is still
  // waiting when the stalled connection ends the session.
  auto err = failure([&] { st->Write(std::vector<std::byte>(1024 * 1024)); });
  EXPECT_TRUE(errs::is(err, stream::ErrReset));
  EXPECT_EQ(err.message(), "yamux: connection broken: pipe: write timeout");
  EXPECT_TRUE(s->isClosed());
}

TEST(YamuxSession, CloseEndsEverything) {
  auto [s, peer] = start();
  auto st = s->open();
  peer->next();
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[4];
    return failure([&] { st->Read(buf); });
  });
  auto acceptor = std::async(std::launch::async, [&] { return failure([&] { s->accept(ctx::background()); }); });
  std::this_thread::sleep_for(20ms);
  s->close();
  expectFrame(peer->next(), wire::GoAway, 0, 0, wire::GoAwayNormal);
  EXPECT_TRUE(peer->atEOF());
  auto rerr = reader.get();
  EXPECT_TRUE(errs::is(rerr, stream::ErrClosed));
  EXPECT_TRUE(errs::is(rerr, yamux::ErrSessionShutdown));
  EXPECT_TRUE(errs::is(acceptor.get(), yamux::ErrSessionShutdown));
  EXPECT_TRUE(errs::is(s->done().err(), yamux::ErrSessionShutdown));
  EXPECT_TRUE(errs::is(failure([&] { s->open(); }), yamux::ErrSessionShutdown));
  s->close();  // again: nothing

  // The peer hanging up ends the session with its own reason.
  auto [s2, peer2] = start();
  peer2->conn().close();
  s2->done().wait();
  EXPECT_EQ(s2->done().err().message(), "yamux: connection closed by peer");
}

TEST(YamuxSession, ManyStreamsConcurrently) {
  // Both ends of the wire are ours here: a thread plays an echoing peer.
  auto [s, peer] = start();
  std::atomic<bool> stop{false};
  std::thread echo([&, p = peer.get()] {
    try {
      while (!stop) {
        std::string payload;
        auto h = p->next(&payload);
        if (h.flags & wire::SYN) p->window(h.streamID, wire::ACK);
        if (h.type == wire::Data && !payload.empty()) {
          p->data(h.streamID, payload);
          p->window(h.streamID, 0, static_cast<uint32_t>(payload.size()));
        }
        if (h.flags & wire::FIN) p->window(h.streamID, wire::FIN);
      }
    } catch (const std::exception&) {
    }
  });
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 8; i++) {
    results.push_back(std::async(std::launch::async, [&, i] {
      auto st = s->open();
      std::string msg(100000 + i * 777, static_cast<char>('a' + i));
      auto w = std::async(std::launch::async, [&] {
        st->Write(bytes(msg));
        st->Close();
      });
      std::string back = readAll(*st);
      w.get();
      return back == msg ? std::string("ok") : "mismatch on stream " + std::to_string(st->id());
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), "ok");
  EXPECT_EQ(s->numStreams(), 0u);
  stop = true;
  s->close();
  echo.join();
}

}  // namespace
