// ServeTCP: local connections relayed over pollable streams by one event
// loop, with half-closes passed through, failures turned into resets, and
// no thread per connection.
#include <dirent.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "netutil/tcp_serve.h"
#include "pipe.h"

namespace {

using namespace std::chrono_literals;

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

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
  explicit Served(size_t pipeCapacity = 256 * 1024) {
    netutil::TCPServeOpts opts;
    opts.relayFailed = [this](const std::string&, const netutil::SpliceEnd& end) {
      std::lock_guard g(mu_);
      failures_.push_back(end);
      cv_.notify_all();
    };
    done_ = std::async(std::launch::async, [this, opts, pipeCapacity] {
      netutil::ServeTCP(c_, ln_, [this, pipeCapacity] {
        auto [local, remote] = nettest::pipePair(true, pipeCapacity);
        local->pollableEnd = true;
        std::lock_guard g(mu_);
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

private:
  ctx::Context c_ = ctx::withCancel(ctx::background());
  std::shared_ptr<netutil::TCPListener> ln_ = netutil::TCPListener::listen("127.0.0.1:0");
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<nettest::PipeEnd>> remotes_;
  std::vector<netutil::SpliceEnd> failures_;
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

}  // namespace
