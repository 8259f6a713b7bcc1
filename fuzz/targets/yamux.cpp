// A yamux session whose connection plays back fuzz bytes as the peer's
// frames, cut into reads of any size, and then ends. Whatever the frames
// say, the session must end once its connection has, every stream must
// stop blocking, and nothing may outlive the session.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz.h"
#include "yamux/session.h"

namespace {

using namespace std::chrono_literals;

class ScriptConn : public yamux::Conn {
public:
  ScriptConn(std::string data, std::string cuts) : data_(std::move(data)), cuts_(std::move(cuts)) {}

  size_t read(std::span<std::byte> buf) override {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) errs::raise("script: use of closed connection");
    if (pos_ >= data_.size()) return 0;
    size_t n = std::min(buf.size(), data_.size() - pos_);
    if (!cuts_.empty()) n = std::min(n, size_t(static_cast<uint8_t>(cuts_[reads_++ % cuts_.size()])) + 1);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void write(std::span<const std::byte>, ctx::Clock::time_point) override {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) errs::raise("script: connection closed");
  }
  void close() override {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
  }
  std::string localAddr() const override { return "fuzz-local"; }
  std::string remoteAddr() const override { return "fuzz-remote"; }

private:
  std::mutex mu_;
  std::string data_, cuts_;
  size_t pos_ = 0, reads_ = 0;
  bool closed_ = false;
};

// Reads a stream until it ends or fails; it must do one of the two.
void drain(const std::shared_ptr<yamux::Stream>& st) {
  std::byte buf[512];
  st->SetReadDeadline(ctx::Clock::now() + 20s);
  for (;;) {
    size_t n = 0;
    errs::Error e = errs::capture([&] { n = st->Read(buf); });
    HV_FUZZ_CHECK(!errs::is(e, stream::ErrTimeout), "a stream kept blocking after its session ended");
    if (e || n == 0) return;
  }
}

}  // namespace

HV_FUZZ_TARGET(yamux) {
  fuzz::Input in(data, size);
  std::string cuts(in.until('\n'));
  std::string frames(in.rest());
  yamux::Config cfg;
  cfg.enableKeepAlive = false;
  cfg.acceptBacklog = 8;
  cfg.connectionWriteTimeout = 5s;
  auto sess = yamux::client(std::make_unique<ScriptConn>(std::move(frames), std::move(cuts)), cfg);

  // Our own stream, so frames naming stream 1 reach a live one.
  std::shared_ptr<yamux::Stream> mine;
  (void)errs::capture([&] { mine = sess->open(ctx::withTimeout(ctx::background(), 20s)); });
  if (mine) (void)errs::capture([&] { mine->Write(std::as_bytes(std::span("hello", 5))); });

  std::vector<std::thread> readers;
  ctx::Context c = ctx::withTimeout(ctx::background(), 20s);
  for (;;) {
    std::shared_ptr<yamux::Stream> st;
    if (!fuzz::accepts([&] { st = sess->accept(c); })) break;
    readers.emplace_back([st] { drain(st); });
  }
  HV_FUZZ_CHECK(!c.done(), "accept kept waiting after the connection ended");
  HV_FUZZ_CHECK(!sess->done().sleep(20s), "the session outlived its connection");
  if (mine) drain(mine);
  for (auto& t : readers) t.join();
  sess->close();
  HV_FUZZ_CHECK(sess->isClosed());
  return 0;
}
