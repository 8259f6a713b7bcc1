#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "netutil/datagram.h"
#include "netutil/udp_serve.h"
#include "pipe.h"

namespace {

using namespace std::chrono_literals;
using nettest::PipeEnd;

// Time that moves only when the test says so.
class ManualClock final : public netutil::Clock {
public:
  ctx::Clock::time_point now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleepUntil(const ctx::Context& c, ctx::Clock::time_point t) override {
    auto reg = c.onDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    sleepingUntil_ = t;
    cv_.notify_all();
    cv_.wait(lk, [&] { return now_ >= t || c.done(); });
    sleepingUntil_.reset();
    return !c.done();
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += d;
    cv_.notify_all();
  }
  // Blocks until a sleeper waits for a time later than the current one:
  // whatever was due by now has been done.
  void settle() {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(cv_.wait_for(lk, 5s, [&] { return sleepingUntil_ && *sleepingUntil_ > now_; }));
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  ctx::Clock::time_point now_{std::chrono::hours(1000)};
  std::optional<ctx::Clock::time_point> sleepingUntil_;
};

// A log sink that tests may read while the server writes. The lock is
// recursive because xsputn may call overflow.
class LogBuf : public std::stringbuf {
public:
  std::string text() {
    std::lock_guard lk(mu_);
    return str();
  }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lk(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lk(mu_);
    return std::stringbuf::overflow(c);
  }

private:
  std::recursive_mutex mu_;
};

// ServeUDP on a loopback socket, with streams that are pipes whose far
// ends the test holds, and peers that are real UDP sockets.
class Harness {
public:
  explicit Harness(netutil::UDPServeOpts opts) {
    opts.clock = clock;
    server_ = std::thread([this, opts] {
      netutil::ServeUDP(c, sock, [this](const ctx::Context& oc) { return open(oc); }, opts, log);
    });
  }
  ~Harness() {
    c.cancel();
    server_.join();
  }

  // A new local peer.
  std::shared_ptr<netutil::UDPSocket> peer() {
    auto p = netutil::UDPSocket::listen("127.0.0.1:0");
    p->setReadDeadline(ctx::Clock::now() + 10s);
    return p;
  }
  void send(netutil::UDPSocket& from, std::string_view s) {
    from.writeTo(std::as_bytes(std::span(s.data(), s.size())), sock->boundAddr());
  }
  std::string recv(netutil::UDPSocket& at) {
    std::vector<std::byte> buf(65535);
    netutil::Addr from;
    size_t n = at.readFrom(buf, from);
    EXPECT_EQ(from.String(), sock->localAddr());
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
  }
  // The far end of the next stream opened.
  std::shared_ptr<PipeEnd> nextStream() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 5s, [&] { return !remotes_.empty(); })) {
      ADD_FAILURE() << "no stream opened; log:\n" << logs.text();
      return nullptr;
    }
    auto r = remotes_.front();
    remotes_.pop_front();
    return r;
  }
  int opens() {
    std::lock_guard lk(mu_);
    return opens_;
  }
  void failNextOpen() {
    std::lock_guard lk(mu_);
    failNext_ = true;
  }
  // Opens wait while held, as at the peer's stream limit.
  void holdOpens(bool on) {
    std::lock_guard lk(mu_);
    held_ = on;
    cv_.notify_all();
  }
  bool waitingOpens(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return waiting_ == n; });
  }

  // Reads one frame from a stream's far end.
  static std::string frame(PipeEnd& r) {
    r.SetReadDeadline(ctx::Clock::now() + 10s);
    std::vector<std::byte> buf(65535);
    size_t n = netutil::ReadDatagram(r, buf);
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
  }
  static void reply(PipeEnd& r, std::string_view s) {
    netutil::WriteDatagram(r, std::as_bytes(std::span(s.data(), s.size())));
  }

  ctx::Context c = ctx::withCancel(ctx::background());
  std::shared_ptr<netutil::UDPSocket> sock = netutil::UDPSocket::listen("127.0.0.1:0");
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  LogBuf logs;
  std::ostream logStream{&logs};
  kvlog::Logger log{logStream, kvlog::Level::Debug};

private:
  stream::StreamPtr open(const ctx::Context& oc) {
    auto reg = oc.onDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    ++opens_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_ || oc.done(); });
    --waiting_;
    oc.check();
    if (failNext_) {
      failNext_ = false;
      errs::raise("session closed");
    }
    auto [near, far] = nettest::pipePair();
    remotes_.push_back(far);
    cv_.notify_all();
    return near;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<PipeEnd>> remotes_;
  int opens_ = 0;
  bool failNext_ = false;
  bool held_ = false;
  int waiting_ = 0;
  std::thread server_;
};

netutil::UDPServeOpts idle60() {
  netutil::UDPServeOpts o;
  o.Idle = 60s;
  return o;
}

TEST(ServeUDP, EachPeerGetsItsOwnStream) {
  Harness h(idle60());
  auto a = h.peer(), b = h.peer();
  h.send(*a, "from a");
  auto ra = h.nextStream();
  EXPECT_EQ(Harness::frame(*ra), "from a");
  h.send(*a, "");  // zero-length datagrams travel as 00 00
  EXPECT_EQ(Harness::frame(*ra), "");
  h.send(*b, "from b");
  auto rb = h.nextStream();
  EXPECT_EQ(Harness::frame(*rb), "from b");
  EXPECT_EQ(h.opens(), 2);

  Harness::reply(*rb, "to b");
  Harness::reply(*ra, "to a");
  Harness::reply(*ra, "");
  EXPECT_EQ(h.recv(*a), "to a");
  EXPECT_EQ(h.recv(*a), "");
  EXPECT_EQ(h.recv(*b), "to b");
}

TEST(ServeUDP, QuietFlowsExpireStrictlyAfterIdle) {
  // A zero or negative Idle means 60 seconds.
  for (auto idle : {60s, 0s, -5s}) {
    netutil::UDPServeOpts o;
    o.Idle = idle;
    Harness h(o);
    h.clock->settle();  // the sweeper runs
    auto a = h.peer();
    h.send(*a, "1");
    auto r = h.nextStream();
    EXPECT_EQ(Harness::frame(*r), "1");

    // The far side talking does not keep the flow alive.
    h.clock->advance(30s);
    Harness::reply(*r, "x");
    EXPECT_EQ(h.recv(*a), "x");
    h.clock->settle();
    h.clock->advance(30s);  // exactly Idle since the peer spoke: kept
    h.clock->settle();
    EXPECT_FALSE(r->waitEOF(0ms)) << idle.count();
    h.clock->advance(30s);
    h.clock->settle();
    EXPECT_TRUE(r->waitEOF(5s)) << idle.count();

    // The next datagram makes a fresh flow.
    h.send(*a, "2");
    auto r2 = h.nextStream();
    EXPECT_EQ(Harness::frame(*r2), "2");
  }
}

TEST(ServeUDP, FullTableEvictsTheOldestIdle) {
  netutil::UDPServeOpts o = idle60();
  o.MaxFlows = 2;
  Harness h(o);
  auto a = h.peer(), b = h.peer(), c = h.peer();
  h.send(*a, "a1");
  auto ra = h.nextStream();
  EXPECT_EQ(Harness::frame(*ra), "a1");
  h.clock->advance(1s);
  h.send(*b, "b1");
  auto rb = h.nextStream();
  EXPECT_EQ(Harness::frame(*rb), "b1");
  h.clock->advance(1s);
  h.send(*a, "a2");  // a is now the more recent
  EXPECT_EQ(Harness::frame(*ra), "a2");
  h.clock->advance(1s);

  h.send(*c, "c1");
  auto rc = h.nextStream();
  EXPECT_EQ(Harness::frame(*rc), "c1");
  EXPECT_TRUE(rb->waitEOF(5s));
  EXPECT_FALSE(ra->waitEOF(0ms));
  EXPECT_NE(h.logs.text().find("level=WARN msg=\"udp: flow table full, evicting oldest-idle\" evicted=" +
                               b->localAddr() + " max=2\n"),
            std::string::npos)
      << h.logs.text();
  Harness::reply(*ra, "still a");
  EXPECT_EQ(h.recv(*a), "still a");
}

TEST(ServeUDP, UnlimitedTableNeverEvicts) {
  netutil::UDPServeOpts o = idle60();
  o.MaxFlows = -1;
  Harness h(o);
  std::vector<std::shared_ptr<netutil::UDPSocket>> peers;
  std::vector<std::shared_ptr<PipeEnd>> streams;
  for (int i = 0; i < 20; ++i) {
    peers.push_back(h.peer());
    h.send(*peers.back(), "hi");
    streams.push_back(h.nextStream());
    EXPECT_EQ(Harness::frame(*streams.back()), "hi");
  }
  for (auto& s : streams) EXPECT_FALSE(s->waitEOF(0ms));
  EXPECT_EQ(h.logs.text().find("evicting"), std::string::npos);
}

TEST(ServeUDP, RefusedPeersAndFailedOpensDropOnlyTheirDatagram) {
  netutil::UDPServeOpts o = idle60();
  // The refused peer is known before the server starts.
  auto b = netutil::UDPSocket::listen("127.0.0.1:0");
  o.AllowNewFlow = [blocked = b->localAddr()](const std::string& key) { return key != blocked; };
  Harness h(o);
  auto a = h.peer();
  h.send(*a, "a1");
  auto ra = h.nextStream();
  EXPECT_EQ(Harness::frame(*ra), "a1");
  h.send(*b, "refused");
  h.send(*a, "a2");  // handled after b's datagram: b's was dropped by then
  EXPECT_EQ(Harness::frame(*ra), "a2");
  EXPECT_EQ(h.opens(), 1);

  auto c = h.peer();
  h.failNextOpen();
  h.send(*c, "lost");
  h.send(*c, "kept");
  auto rc = h.nextStream();
  EXPECT_EQ(Harness::frame(*rc), "kept");
  EXPECT_EQ(h.opens(), 3);
  EXPECT_NE(h.logs.text().find("level=WARN msg=\"udp: open stream failed\" peer=" + c->localAddr() +
                               " err=\"session closed\"\n"),
            std::string::npos)
      << h.logs.text();
}

TEST(ServeUDP, AFlowWaitingForItsStreamHoldsUpNoOtherFlow) {
  Harness h(idle60());
  auto a = h.peer(), b = h.peer();
  h.send(*a, "a1");
  auto ra = h.nextStream();
  EXPECT_EQ(Harness::frame(*ra), "a1");

  // b's stream waits, as at the peer's stream limit; a's datagrams go on
  // both ways meanwhile.
  h.holdOpens(true);
  h.send(*b, "b1");
  ASSERT_TRUE(h.waitingOpens(1));
  h.send(*a, "a2");
  EXPECT_EQ(Harness::frame(*ra), "a2");
  Harness::reply(*ra, "to a");
  EXPECT_EQ(h.recv(*a), "to a");
  // b goes on sending: a few datagrams wait with it, the rest are dropped.
  for (int i = 2; i <= 12; i++) h.send(*b, "b" + std::to_string(i));
  h.send(*a, "a3");  // read after all of b's
  EXPECT_EQ(Harness::frame(*ra), "a3");

  h.holdOpens(false);
  auto rb = h.nextStream();
  ASSERT_TRUE(rb);
  for (int i = 1; i <= 8; i++) EXPECT_EQ(Harness::frame(*rb), "b" + std::to_string(i));
  h.send(*b, "b13");
  EXPECT_EQ(Harness::frame(*rb), "b13");
  Harness::reply(*rb, "to b");
  EXPECT_EQ(h.recv(*b), "to b");
  EXPECT_EQ(h.opens(), 2);
}

TEST(ServeUDP, TheSocketAsksForRoomAndDropsBeyondItAreTold) {
  Harness h(idle60());
  // A few MiB where the system allows it (past its ceiling only with
  // privilege).
  int ceiling = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> ceiling;
  EXPECT_GE(h.sock->receiveBuffer(), geteuid() == 0 ? 4 << 20 : std::min(4 << 20, ceiling));

  auto a = h.peer();
  h.send(*a, "first");
  auto r = h.nextStream();
  ASSERT_TRUE(r);
  EXPECT_EQ(Harness::frame(*r), "first");
  // The reader stops on a stream that takes no more (nobody reads its far
  // end), while far more than the buffer holds arrives.
  std::string big(60000, 'b');
  for (int i = 0; i < 600; i++) h.send(*a, big);
  // Reading again: each datagram that arrives once there is room again
  // carries the system's count, and the relay says so once.
  const std::string told = "level=WARN msg=\"udp: datagrams dropped by the system, the receive buffer was full\" dropped=";
  for (int i = 0; i < 2000 && h.logs.text().find(told) == std::string::npos; i++) {
    h.send(*a, "tick");
    Harness::frame(*r);
  }
  std::string logs = h.logs.text();
  size_t at = logs.find(told);
  ASSERT_NE(at, std::string::npos) << logs;
  EXPECT_GT(std::stoi(logs.substr(at + told.size())), 0);
  EXPECT_EQ(logs.find(told, at + 1), std::string::npos) << logs;
}

TEST(ServeUDP, AmplificationBudgetDropsWholeDatagrams) {
  netutil::UDPServeOpts o = idle60();
  o.AmpFactor = 3;
  Harness h(o);
  auto a = h.peer();
  h.send(*a, std::string(100, 'q'));
  auto r = h.nextStream();
  EXPECT_EQ(Harness::frame(*r).size(), 100u);
  Harness::reply(*r, std::string(250, '1'));  // 250 <= 300
  Harness::reply(*r, std::string(100, '2'));  // 350 > 300: dropped
  Harness::reply(*r, std::string(50, '3'));   // 300 <= 300
  EXPECT_EQ(h.recv(*a), std::string(250, '1'));
  EXPECT_EQ(h.recv(*a), std::string(50, '3'));
  EXPECT_NE(h.logs.text().find("level=WARN msg=\"udp: amplification budget exceeded, dropping datagram\" peer=" +
                               a->localAddr() + " in=100 out=250 drop=100\n"),
            std::string::npos)
      << h.logs.text();
  // More from the peer raises the budget.
  h.send(*a, "z");
  EXPECT_EQ(Harness::frame(*r), "z");
  Harness::reply(*r, "3");
  EXPECT_EQ(h.recv(*a), "3");
}

TEST(ServeUDP, EndedStreamsMakeWayForFreshFlows) {
  Harness h(idle60());
  auto a = h.peer();
  h.send(*a, "1");
  auto r = h.nextStream();
  EXPECT_EQ(Harness::frame(*r), "1");
  r->Close();  // the far side refuses the target: the stream just ends
  // Until the relay notices, a datagram may be lost with the old stream;
  // a later one always opens a new flow.
  std::shared_ptr<PipeEnd> r2;
  for (auto give = std::chrono::steady_clock::now() + 30s; h.opens() < 2 && std::chrono::steady_clock::now() < give;) {
    h.send(*a, "again");
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(h.opens(), 2);
  r2 = h.nextStream();
  EXPECT_EQ(Harness::frame(*r2), "again");
}

TEST(ServeUDP, ContextEndClosesSocketAndFlows) {
  auto sock = netutil::UDPSocket::listen("127.0.0.1:0");
  ctx::Context c = ctx::withCancel(ctx::background());
  auto [near, far] = nettest::pipePair();
  // A stream whose Close leaves its reads open must not keep ServeUDP from
  // returning while the far side stays silent.
  near->closeEndsReads = false;
  std::thread server([&, near = near] {
    netutil::ServeUDP(c, sock, [near](const ctx::Context&) { return near; }, idle60());
  });
  auto a = netutil::UDPSocket::listen("127.0.0.1:0");
  a->writeTo(std::as_bytes(std::span("x", 1)), sock->boundAddr());
  EXPECT_EQ(Harness::frame(*far), "x");
  c.cancel();
  server.join();
  EXPECT_TRUE(far->waitEOF(5s));
  std::vector<std::byte> buf(8);
  netutil::Addr from;
  EXPECT_TRUE(errs::is(errs::capture([&] { sock->readFrom(buf, from); }), stream::ErrClosed));
}

}  // namespace
