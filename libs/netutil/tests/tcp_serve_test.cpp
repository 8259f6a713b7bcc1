// ServeTCP: local connections relayed over pollable streams by one event
// loop, with half-closes passed through, failures turned into resets, and
// no thread per connection.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "netutil/tcp_serve.h"
#include "pipe.h"

namespace {

using namespace std::chrono_literals;

int entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

int threadCount() { return entries("/proc/self/task"); }

std::string readAll(stream::Stream& s) {
  std::string out;
  std::vector<std::byte> buf(64 * 1024);
  while (size_t n = s.Read(buf)) out.append(reinterpret_cast<const char*>(buf.data()), n);
  return out;
}

// A listener served in the background; every connection's stream is one
// end of a pipe whose other end (the "remote") the test holds.
class Served {
public:
  explicit Served(size_t pipeCapacity = 256 * 1024, netutil::TCPServeOpts opts = {}) {
    opts.relayFailed = [this](const std::string&, const netutil::SpliceEnd& end) {
      std::lock_guard g(mu_);
      failures_.push_back(end);
      cv_.notify_all();
    };
    done_ = std::async(std::launch::async, [this, opts, pipeCapacity] {
      netutil::ServeTCP(c_, ln_, [this, pipeCapacity](const ctx::Context& c) {
        auto [local, remote] = nettest::pipePair(true, pipeCapacity);
        local->pollableEnd = true;
        auto reg = c.onDone([this] {
          std::lock_guard g(mu_);
          cv_.notify_all();
        });
        std::unique_lock lk(mu_);
        opens_.push_back({ctx::Clock::now(), c.deadline()});
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return !held_ || c.done(); });
        --waiting_;
        c.check();
        remotes_.push_back(remote);
        cv_.notify_all();
        return local;
      }, opts);
    });
  }
  ~Served() {
    c_.cancel();
    done_.wait();
  }

  std::shared_ptr<netutil::TCPConn> dial() { return netutil::dialTCP(c_, ln_->addr()); }
  // The remote end of the i-th stream opened, once it exists.
  std::shared_ptr<nettest::PipeEnd> remote(size_t i) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return remotes_.size() > i; });
    return remotes_.size() > i ? remotes_[i] : nullptr;
  }
  std::vector<netutil::SpliceEnd> failures(size_t atLeast) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return failures_.size() >= atLeast; });
    return failures_;
  }
  void stop() {
    c_.cancel();
    done_.wait();
  }
  const netutil::TCPListener& listener() const { return *ln_; }

  // Opens wait while held, as at the peer's stream limit.
  void hold(bool on) {
    std::lock_guard g(mu_);
    held_ = on;
    cv_.notify_all();
  }
  // Waits until n opens wait at once; false if that does not come.
  bool waiting(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return waiting_ == n; });
  }
  struct Open {
    ctx::Clock::time_point called;
    std::optional<ctx::Clock::time_point> deadline;
  };
  std::vector<Open> opens() {
    std::lock_guard g(mu_);
    return opens_;
  }

private:
  ctx::Context c_ = ctx::withCancel(ctx::background());
  std::shared_ptr<netutil::TCPListener> ln_ = netutil::TCPListener::listen("127.0.0.1:0");
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<nettest::PipeEnd>> remotes_;
  std::vector<netutil::SpliceEnd> failures_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<Open> opens_;
  std::future<void> done_;
};

TEST(ServeTCP, HalfClosesPassThroughInBothDirections) {
  Served s;
  auto client = s.dial();
  auto remote = s.remote(0);
  ASSERT_TRUE(remote);
  // A request larger than every buffer on the way, then our end of data.
  std::string up(3 << 20, 'q');
  auto sender = std::async(std::launch::async, [&] {
    client->Write(std::as_bytes(std::span(up)));
    client->CloseWrite();
  });
  EXPECT_EQ(readAll(*remote), up);
  sender.get();
  // The answer still flows after the client's end of data.
  std::string down(2 << 20, 'a');
  remote->Write(std::as_bytes(std::span(down)));
  remote->CloseWrite();
  EXPECT_EQ(readAll(*client), down);
  EXPECT_TRUE(remote->waitEOF(5s));
}

TEST(ServeTCP, AFailedStreamResetsTheConnectionAndIsReported) {
  Served s(16);  // a stream that takes 16 bytes at a time
  auto client = s.dial();
  auto remote = s.remote(0);
  ASSERT_TRUE(remote);
  remote->write("partial");
  std::vector<std::byte> buf(16);
  EXPECT_EQ(client->Read(buf), 7u);
  // More than the stream takes: the relay holds the rest...
  client->Write(std::vector<std::byte>(64, std::byte{'m'}));
  std::byte first;
  EXPECT_EQ(remote->Read({&first, 1}), 1u);
  // ...when the far side goes away for good, so the next write into the
  // stream fails.
  remote->Close();
  auto failures = s.failures(1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].atA);
  EXPECT_TRUE(errs::is(failures[0].err, stream::ErrReset)) << failures[0].err.message();
  // The connection has been reset: writing to it fails (the far side's
  // clean end of data may have been read first).
  errs::Error e;
  for (int i = 0; i < 100 && !e; i++) e = errs::capture([&] { client->Write(std::as_bytes(std::span("x", 1))); });
  EXPECT_TRUE(errs::is(e, stream::ErrReset)) << e.message();
}

TEST(ServeTCP, ManyConnectionsShareTheLoopsThreads) {
  Served s;
  // One connection first, so that the service has all its threads.
  std::vector<std::shared_ptr<netutil::TCPConn>> clients{s.dial()};
  ASSERT_TRUE(s.remote(0));
  int before = threadCount();
  for (int i = 1; i < 64; i++) clients.push_back(s.dial());
  for (size_t i = 0; i < clients.size(); i++) {
    auto remote = s.remote(i);
    ASSERT_TRUE(remote);
    remote->write("x");
  }
  std::vector<std::byte> one(1);
  for (auto& c : clients) EXPECT_EQ(c->Read(one), 1u);
  // Sixty-four live relays on the same threads.
  EXPECT_LE(threadCount(), before);
  // Ending the service resets the connections it still relays.
  s.stop();
  for (auto& c : clients) {
    errs::Error e = errs::capture([&] { c->Read(one); });
    EXPECT_TRUE(errs::is(e, stream::ErrReset)) << e.message();
  }
}

// The listener's accept queue: connections the system completed that the
// service has not taken yet.
unsigned acceptQueue(const netutil::TCPListener& ln) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(ln.fd(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return ~0u;
  return info.tcpi_unacked;
}

TEST(ServeTCP, OpensWaitTheirTurnEachWithinItsOwnLimitFromItsAccept) {
  netutil::TCPServeOpts opts;
  opts.openLimit = std::chrono::hours(1);
  Served s(256 * 1024, opts);
  s.hold(true);
  // More connections than openers, all waiting as at the peer's stream
  // limit: as many opens wait at once as there are openers.
  std::vector<std::shared_ptr<netutil::TCPConn>> clients;
  for (int i = 0; i < 12; i++) clients.push_back(s.dial());
  ASSERT_TRUE(s.waiting(opts.openers));
  for (int i = 0; i < 1000 && acceptQueue(s.listener()) != 0; i++) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(acceptQueue(s.listener()), 0u) << "connections were not all accepted";
  // Everything is accepted now: a limit counted from a later moment
  // (from the open's turn, say) ends after `freed` + one hour.
  auto freed = ctx::Clock::now();
  s.hold(false);
  for (size_t i = 0; i < clients.size(); i++) ASSERT_TRUE(s.remote(i)) << i;
  auto opens = s.opens();
  ASSERT_EQ(opens.size(), clients.size());
  int late = 0;
  for (const auto& o : opens) {
    ASSERT_TRUE(o.deadline);
    EXPECT_LT(*o.deadline, freed + opts.openLimit);
    late += o.called > freed;
  }
  // Those beyond the openers were opened only once the first ones ended.
  EXPECT_EQ(late, int(clients.size()) - opts.openers);
}

std::string fdList() {
  std::string held;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char link[256] = {};
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(path.c_str(), link, sizeof link - 1) > 0) held += std::string(" ") + e->d_name + "=" + link;
    }
    closedir(d);
  }
  return held;
}

// What one scenario run in a child process found wrong: said on standard
// error, where the parent shows it, and the child ends with status 1.
[[noreturn]] void childFails(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A plain client socket, made before the descriptors run out.
int clientSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool connectTo(int fd, const std::string& addr) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Run in a process of its own, whose descriptor limit it lowers: a
// connection arrives when none is left, or one where a served connection
// needs two. The listener must rest rather than spin or leave, leave the
// connection waiting rather than take it half, and serve again once
// descriptors come back.
void acceptAtTheLimit(int spare) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<errs::Error> told;
  netutil::TCPServeOpts opts;
  // Rests end only when a connection of ours ends, never on the clock.
  opts.acceptPause = std::chrono::hours(1);
  opts.acceptFailed = [&](const errs::Error& e) {
    std::lock_guard g(mu);
    told.push_back(e);
    cv.notify_all();
  };
  Served s(256 * 1024, opts);
  auto c0 = s.dial();
  auto r0 = s.remote(0);
  if (!r0) childFails("no stream for the first connection");
  // A round trip first: out of descriptors, nothing the relay does may be
  // new to the sanitizers, whose first look at a type needs descriptors.
  std::byte b;
  c0->Write(std::as_bytes(std::span("a", 1)));
  if (r0->Read({&b, 1}) != 1) childFails("relay stalled");
  r0->write("b");
  if (c0->Read({&b, 1}) != 1) childFails("relay stalled");
  // What the service holds while it relays one connection.
  const int baseline = entries("/proc/self/fd");
  std::vector<int> clients = {clientSocket(), clientSocket(), clientSocket()};

  // Every descriptor taken but the spare ones.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max = rlim_t(baseline + 64);
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) childFails("setrlimit failed");
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  for (int i = 0; i < spare; i++) {
    ::close(filler.back());
    filler.pop_back();
  }

  if (!connectTo(clients[0], s.listener().addr())) childFails("connect failed");
  {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 10s, [&] { return !told.empty(); })) childFails("the failure to accept was not told");
  }
  const uint64_t calls = s.listener().acceptCalls();
  // More connections wait, and the loop turns (a relay's round trip) with
  // them waiting: a resting listener does not ask for them.
  if (!connectTo(clients[1], s.listener().addr())) childFails("connect failed");
  c0->Write(std::as_bytes(std::span("a", 1)));
  if (r0->Read({&b, 1}) != 1) childFails("relay stalled");
  r0->write("b");
  if (c0->Read({&b, 1}) != 1) childFails("relay stalled");
  if (s.listener().acceptCalls() != calls) {
    childFails("the listener was asked " + std::to_string(s.listener().acceptCalls() - calls) +
               " more times while resting");
  }

  // Descriptors come back and a connection of ours ends: the waiting ones
  // are served, and so is a new one.
  for (int fd : filler) ::close(fd);
  c0->CloseWrite();
  r0->CloseWrite();
  if (!r0->waitEOF(10s)) childFails("the first relay did not end");
  if (!connectTo(clients[2], s.listener().addr())) childFails("connect failed");
  for (size_t i = 0; i < clients.size(); i++) {
    auto r = s.remote(1 + i);
    if (!r) childFails("a waiting connection was not served");
    r->write("c");
  }
  for (int fd : clients) {
    char ch = 0;
    if (::recv(fd, &ch, 1, 0) != 1 || ch != 'c') childFails("no relay for a connection that waited");
  }
  {
    std::lock_guard g(mu);
    if (told.size() != 1) childFails("told " + std::to_string(told.size()) + " times for one episode");
    std::string why = told[0].message();
    if (why.find("too many open files") == std::string::npos) childFails("unexpected failure: " + why);
  }

  // Nothing is left behind: with every connection gone, the count is what
  // it was less the first connection's two ends (a socket and a waiter
  // each).
  for (int fd : clients) ::close(fd);
  for (size_t i = 0; i < clients.size(); i++) s.remote(1 + i)->Close();
  c0.reset();
  const int want = baseline - 4;
  int n = 0;
  for (int i = 0; i < 1000 && (n = entries("/proc/self/fd")) > want; i++) std::this_thread::sleep_for(10ms);
  if (n > want) childFails(std::to_string(n - want) + " descriptors left behind:" + fdList());
  std::_Exit(0);
}

TEST(ServeTCPDeathTest, AtTheDescriptorLimitTheListenerRestsThenServesAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int spare : {0, 1}) {
    SCOPED_TRACE(spare == 0 ? "no descriptor left" : "one descriptor left");
    EXPECT_EXIT(acceptAtTheLimit(spare), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
